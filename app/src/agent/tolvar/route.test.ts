import { describe, expect, it } from 'vitest';
import { detectLimit, resolvedStop, swapModel } from './auto';
import { refusalText, routeCard } from './card';
import { classOf, commandToRun, isRecall, kindOf } from './classify';
import { applyLeanPick, decideRoute } from './route';
import { useRelianceStore } from './relianceStore';

const project = (text: string, stop: number, planning = false) =>
  decideRoute({ text, stop, talk: false, planning, products: ['Velkboard'] });

describe('classifying a turn', () => {
  it.each([
    ['why does src/app.ts fail on start?', 'debug', 'ask'],
    ['run npm test', 'machine', 'ask'],
    ['what is the weather in Oslo tomorrow', 'weather', 'ask'],
    ['fix the weather widget in src/weather.ts', null, 'change'],
    ['draft a polite reply to the landlord', 'chat', 'ask'],
    ['a hero banner 1200x630 for the launch', 'image', 'ask'],
    ['add a logo 800x600 to the header component', null, 'change'],
    ['what did we decide about the cache?', null, 'ask'],
    ['help me plan a new booking app', 'plan', 'ask'],
    ['build me a small recipe website', 'plan', 'ask'],
    ['```sh\nls -la\n```', 'machine', 'ask'],
    ['Traceback (most recent call last):\n  File "x.py"', 'debug', 'ask'],
    ['export the orders data from our database', 'gather', 'ask'],
    ['summarise the open issues', 'summarise', 'ask'],
    ['what time is it in Tokyo', 'time', 'ask'],
    ['What is Velkboard?', 'ours', 'ask'],
    ['Who was Ada Lovelace', 'fact', 'ask'],
    ['review the diff of my branch', 'review', 'ask'],
    ['plot the sales.csv by month', 'data', 'ask'],
    ['rename the function parseUser to readUser', null, 'change'],
    ['give me the complete file replacement', null, 'change'],
    ['', null, 'ask'],
  ])('%j is %s and %s', (text, cls, kind) => {
    expect(classOf(text, ['Velkboard'])).toBe(cls);
    expect(kindOf(text)).toBe(kind);
  });

  it('tells a recall question from a question about the code', () => {
    expect(isRecall('what did we decide about the cache?')).toBe(true);
    expect(isRecall('remind me what Claude said')).toBe(true);
    expect(isRecall('what did we decide in src/cache.ts?')).toBe(false);
    expect(isRecall('add a recap command')).toBe(false);
  });

  it('takes only the start of a very long text', () => {
    const text = `${'word '.repeat(5000)}\nthe build is broken`;
    expect(classOf(text)).toBeNull();
  });
});

describe('deciding the road', () => {
  it.each([
    // [text, stop, road, intent]
    ['why does src/app.ts fail on start?', 0, 'refuse', 'debug'],
    ['why does src/app.ts fail on start?', 1, 'claude', 'debug'],
    ['what is the weather in Oslo', 0, 'osprine', 'weather'],
    ['what is the weather in Oslo', 4, 'osprine', 'weather'],
    ['fix the weather widget in src/weather.ts', 0, 'copilot', undefined],
    ['fix the weather widget in src/weather.ts', 3, 'claude', undefined],
    ['draft a polite reply to the landlord', 4, 'copilot', 'chat'],
    ['/claude draft a polite reply to the landlord', 4, 'claude', 'chat'],
    ['help me plan a new booking app', 1, 'copilot', 'plan'],
    ['help me plan a new booking app', 2, 'claude', 'plan'],
    ['What is Velkboard?', 4, 'osprine', 'ours'],
    ['/local where is the login form', 2, 'local', undefined],
  ])('%j at stop %i goes to %s', (text, stop, road, intent) => {
    const d = project(text, stop);
    expect(d.road).toBe(road);
    expect(d.intent).toBe(intent);
  });

  it('explains a divert and what Balanced would do', () => {
    const d = project('draft a polite reply to the landlord', 4);
    expect(d.divertedFrom).toBe('claude');
    expect(d.why).toContain(
      " — not claude: the register rates Copilot 3 on chat against Claude's 2",
    );
    expect(d.roadAtBalanced).toBe('copilot');
    expect(project('/claude rewrite it', 2).why).toBe(
      '/claude — you chose the road, not the classifier',
    );
  });

  it('keeps a planning conversation with Claude for a follow-up', () => {
    const d = project('sounds good, go with postgres', 2, true);
    expect(d).toMatchObject({ road: 'claude', intent: 'plan', continuing: true });
    expect(project('what did we decide?', 2, true).continuing).toBeUndefined();
  });

  it('routes Just talk without the workspace', () => {
    const talk = (text: string) => decideRoute({ text, stop: 2, talk: true, planning: false });
    expect(talk('/local find the config')).toMatchObject({ road: 'refuse', talk: true });
    expect(refusalText(talk('/local find the config'), '/local find the config')).toContain(
      'Just talk',
    );
    expect(talk('what is the weather in Rome').why).toBe(
      "Just talk — a weather question is Osprine's, free; no project context",
    );
    expect(talk('fix src/a.ts').road).toBe('copilot');
    expect(talk('/claude hi').why).toContain(', and Claude has no tools here');
  });

  it('sends a large Lean pick to the relay', () => {
    const d = project('fix the weather widget in src/weather.ts', 3);
    expect(applyLeanPick(d, 9).road).toBe('copilot');
    expect(applyLeanPick(d, 8).road).toBe('claude');
  });

  it('shows a refused machine turn the command to run', () => {
    const d = project('run `npm test` please', 0);
    expect(d.road).toBe('refuse');
    expect(refusalText(d, 'run `npm test` please')).toContain(
      'Run it yourself:\n\n```\nnpm test\n```',
    );
    expect(commandToRun('run npm test')).toBe('run npm test');
    expect(refusalText(project('run npm test', 0), 'run npm test')).toContain(
      'Nothing in your message is a command to paste',
    );
  });

  it('titles the route card', () => {
    const d = project('/claude draft a note', 2);
    const card = routeCard({
      turnId: 't4',
      decision: d,
      reliance: 5,
      engagement: null,
      purpose: 'ask',
    });
    expect(card.id).toBe('t4-route');
    expect(card.title).toBe('Route: claude · chat · ask · Balanced · override');
    expect(card.input?.stopName).toBe('Balanced (Auto)');
  });
});

describe('Auto', () => {
  const now = 1_000_000;
  it('engages Reserve for a sonnet limit and swaps the model meanwhile', () => {
    const e = detectLimit('You have hit your Sonnet limit. It resets in 2 hours.', now);
    expect(e).toMatchObject({ kind: 'sonnet', stop: 1, until: now + 2 * 3600_000 });
    expect(resolvedStop(5, e, now)).toBe(1);
    expect(resolvedStop(5, e, now + 2 * 3600_000)).toBe(2);
    expect(swapModel('sonnet', '', e, now)).toEqual({ model: 'haiku', effort: 'low' });
    expect(swapModel('opus', 'high', e, now)).toEqual({ model: 'opus', effort: 'high' });
  });

  it.each([
    ['hit your weekly limit', 'weekly', 0, 24],
    ['Usage limit reached', 'session', 0, 1],
    ['hit your opus limit, resets in 30m', 'opus', 1, 0.5],
  ])('%j engages %s', (text, kind, stop, hours) => {
    expect(detectLimit(text, now)).toMatchObject({ kind, stop, until: now + hours * 3600_000 });
  });

  it('keeps a lower engagement that still runs and clears on request', () => {
    const store = useRelianceStore.getState();
    store.clear();
    expect(store.reportClaudeError('hit your weekly limit', now)).toBe(true);
    expect(useRelianceStore.getState().reportClaudeError('hit your sonnet limit', now)).toBe(false);
    expect(useRelianceStore.getState().stopFor(5, now)).toBe(0);
    useRelianceStore.getState().clear();
    expect(useRelianceStore.getState().stopFor(5, now)).toBe(2);
    expect(detectLimit('nothing to see', now)).toBeNull();
  });
});
