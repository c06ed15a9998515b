import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useSettingsStore } from '../../settings/settingsStore';
import { useWorkspaceStore } from '../../stores/workspaceStore';
import { shapeTurn } from '../turns/shape';
import { useConversationStore } from '../conversationStore';
import { bridge, conv, resetAgentSide, seed } from '../sessionTesting';
import { applyUpdate } from '../sessionEvents';
import { allowRefusal, cancel, send } from '../sessions';
import { flush } from '../../test/fakeBridge';
import type { Conversation } from '../types';
import { resetLegs } from './legs';
import { useRelianceStore } from './relianceStore';
import { COPILOT_NOT_YET, setCopilotTurn, type CopilotResult } from './copilotSeam';
import { tolvarRound } from './turn';
import type { RouteDecision } from './route';

const TOLVAR_INIT = {
  agent: { name: 'Tolvar', version: '1', vendor: 'us' },
  capabilities: {},
  auth: { state: 'ok' },
  inProcess: true,
};
const AGENTS = [
  { id: 'tolvar', name: 'Tolvar', available: true },
  { id: 'claude-cli', name: 'Claude Code', available: true },
  { id: 'osprine', name: 'Osprine', available: true },
];

let prompts: { sessionId: string; text: string; options: Record<string, unknown> }[];

function setUp(answers: Record<string, string>) {
  prompts = [];
  return bridge({
    agent_start: (a) => ({
      agent: {
        name: a.agentId === 'osprine' ? 'Osprine' : 'Claude Code',
        version: '1',
        vendor: 'x',
      },
      capabilities: { resume: true },
      auth: { state: 'ok' },
    }),
    agent_prompt: (a) => {
      const sessionId = String(a.sessionId);
      const text = String((a.prompt as { text: string }[])[0].text);
      prompts.push({ sessionId, text, options: a.options as Record<string, unknown> });
      const kind = Object.keys(answers).find((k) => text.includes(k));
      applyUpdate(sessionId, { type: 'agent_message_delta', text: kind ? answers[kind] : 'ok' });
      return { stopReason: 'end_turn' };
    },
  });
}

async function turn(id: string, text: string) {
  useConversationStore.getState().setDraft(id, text);
  await send(id);
  return conv(id);
}

const lastTurn = (c: Conversation) => c.turns[c.turns.length - 1];
const texts = (c: Conversation) =>
  lastTurn(c)
    .blocks.filter((b) => b.kind === 'text')
    .map((b) => (b as { text: string }).text)
    .join('');
const steps = (c: Conversation) =>
  lastTurn(c).blocks.flatMap((b) => (b.kind === 'tool' ? [b.tool] : []));

afterEach(() => setCopilotTurn(async () => ({ error: COPILOT_NOT_YET })));

beforeEach(() => {
  resetAgentSide();
  resetLegs();
  useRelianceStore.getState().clear();
  useConversationStore.setState({ agents: AGENTS as never });
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, agentOsprineKey: 'osp_key' } }));
});

describe('a Tolvar turn', () => {
  it('refuses a machine turn at Off with the command to run', async () => {
    setUp({});
    const c = seed({ agentId: 'tolvar', init: TOLVAR_INIT, reliance: 0 });
    const after = await turn(c.id, 'run `npm test`');
    expect(steps(after)[0].title).toBe('Route: refuse · machine · ask · Off');
    expect(texts(after)).toContain('Run it yourself:');
    expect(after.status).toBe('idle');
    expect(prompts).toEqual([]);
  });

  it('hands a turn to Claude, then tells Osprine what it missed', async () => {
    setUp({ 'npm test': 'All 12 tests pass.', Oslo: 'Rain in Oslo.' });
    const c = seed({ agentId: 'tolvar', init: TOLVAR_INIT, reliance: 2, model: '', effort: '' });
    let after = await turn(c.id, 'run npm test');
    expect(prompts[0].text).toContain("THE TASK (the user's words, as above): run npm test");
    expect(prompts[0].text).toContain('Do exactly this and stop.');
    expect(prompts[0].options).toMatchObject({ model: 'haiku', effort: 'low', contextCap: 150000 });
    expect(texts(after)).toContain('All 12 tests pass.');
    expect(steps(after).map((s) => s.title)).toContain('Hand the turn to Claude (haiku)');

    after = await turn(c.id, 'what is the weather in Oslo?');
    expect(steps(after)[0].title).toContain('Route: osprine · weather');
    const heard = prompts[1].text;
    expect(heard).toContain('[Tolvar — SINCE YOU LAST SPOKE: this is your first turn');
    expect(heard).toContain('Claude: All 12 tests pass.');
    expect(heard).toContain(
      'Answer this question, using the turns above as context:\nwhat is the weather in Oslo?',
    );
    expect(prompts[1].options.ground).toBe(false);
    expect(prompts[1].sessionId).not.toBe(prompts[0].sessionId);
    const carry = after.tolvar?.carry as { entries: unknown[]; seq: number };
    expect(carry.seq).toBe(2);
    expect((after.tolvar?.legs as unknown[]).length).toBe(2);
  });

  it('books the usage of its legs under the step kind', async () => {
    const fake = setUp({ 'npm test': 'All 12 tests pass.', Summary: 'A summary.' });
    const prompt = fake.handlers.agent_prompt!;
    fake.handlers.agent_prompt = (a) => {
      applyUpdate(String(a.sessionId), { type: 'usage', inputTokens: 10, outputTokens: 2 });
      return prompt(a);
    };
    const c = seed({ agentId: 'tolvar', init: TOLVAR_INIT, reliance: 2, model: '', effort: '' });
    const booked = (after: Conversation) =>
      (lastTurn(after).cost ?? []).map((e) => [e.participant, e.step]);
    expect(booked(await turn(c.id, 'run npm test'))).toEqual([['claude', 'hand-off']]);
    expect(booked(await turn(c.id, 'summarise this conversation'))).toEqual([
      ['osprine', 'summary'],
    ]);
  });

  it('names the model by its label in the hand-off step', async () => {
    setUp({ 'npm test': 'All 12 tests pass.' });
    const model = 'claude-opus-4-5-20251101';
    const c = seed({ agentId: 'tolvar', init: TOLVAR_INIT, reliance: 2, model, effort: '' });
    const after = await turn(c.id, 'run npm test');
    expect(prompts[0].options.model).toBe(model);
    expect(steps(after).map((s) => s.title)).toContain('Hand the turn to Claude (opus-4-5)');
  });

  it('stops its legs when closed, and a reopened one resumes the stored session', async () => {
    const fake = setUp({ 'npm test': 'All 12 tests pass.' });
    const c = seed({ agentId: 'tolvar', init: TOLVAR_INIT, reliance: 2, model: '', effort: '' });
    await turn(c.id, 'run npm test');
    const leg = prompts[0].sessionId;

    useConversationStore.getState().closeConversation(c.id);
    expect(fake.calls.filter((x) => x.cmd === 'agent_stop').map((x) => x.args.sessionId)).toContain(
      leg,
    );

    useConversationStore.getState().reopenConversation(c.id);
    await turn(c.id, 'run npm test');
    const start = fake.calls.filter((x) => x.cmd === 'agent_start').pop()!.args;
    expect(start).toMatchObject({ sessionId: leg, resume: true });
    expect(prompts[1].sessionId).toBe(leg);
  });

  it.each([
    ['no Claude session', [], 'osprine'],
    [
      'a stored Claude Code session',
      [{ kind: 'claude', agentId: 'claude-cli', sessionId: 's1' }],
      'claude',
    ],
    [
      'an Osprine thread only',
      [{ kind: 'osprine', agentId: 'osprine', sessionId: 's2' }],
      'osprine',
    ],
    [
      'a stored in-page session with no history',
      [{ kind: 'claude', agentId: 'claude-cli', sessionId: 's3', apiMessages: [] }],
      'osprine',
    ],
  ])(
    'asks a recall question of Osprine when Claude would start cold: %s',
    async (_, legs, road) => {
      const fake = setUp({ remind: 'You decided to cache.' });
      const c = seed({
        agentId: 'tolvar',
        init: TOLVAR_INIT,
        reliance: 3,
        model: '',
        effort: '',
        tolvar: { legs },
      });
      const after = await turn(c.id, 'remind me what we decided about the cache');
      const started = fake.calls.filter((x) => x.cmd === 'agent_start').map((x) => x.args.agentId);
      expect(started).toEqual([road === 'claude' ? 'claude-cli' : 'osprine']);
      expect(texts(after).includes('rather than Claude')).toBe(road === 'osprine');
    },
  );

  it('hands an allowance to the live Claude leg, and to the leg when it is reused', async () => {
    const fake = setUp({ 'npm test': 'All 12 tests pass.' });
    const c = seed({ agentId: 'tolvar', init: TOLVAR_INIT, reliance: 2, model: '', effort: '' });
    await turn(c.id, 'run npm test');
    const leg = prompts[0].sessionId;
    const told = (cmd: string) =>
      fake.calls.filter((x) => x.cmd === cmd).map((x) => [x.args.sessionId, x.args.path]);
    allowRefusal(c.id, { kind: 'outside', path: '/srv/data' });
    allowRefusal(c.id, { kind: 'secret', path: '.env' });
    await flush(20);
    expect(told('agent_allow_outside')).toEqual([
      [c.id, '/srv/data'],
      [leg, '/srv/data'],
    ]);
    expect(told('agent_unlock')).toEqual([
      [c.id, '.env'],
      [leg, '.env'],
    ]);
    // An allowance the leg has not had yet goes with its next hand-off; one it has is not repeated.
    useConversationStore.setState((s) => ({
      conversations: s.conversations.map((x) =>
        x.id === c.id
          ? { ...x, allowances: { outside: ['/srv/data', '/srv/more'], unlocked: ['.env'] } }
          : x,
      ),
    }));
    await turn(c.id, 'run npm test');
    expect(prompts[1].sessionId).toBe(leg);
    expect(told('agent_allow_outside').slice(2)).toEqual([[leg, '/srv/more']]);
    expect(told('agent_unlock')).toHaveLength(2);
  });

  it('counts a resumed Osprine thread that comes back as another one as lost', async () => {
    const fake = setUp({ Oslo: 'Rain in Oslo.' });
    let thread = 'thread-2';
    fake.handlers.agent_prompt = (a) => {
      const sessionId = String(a.sessionId);
      const text = String((a.prompt as { text: string }[])[0].text);
      prompts.push({ sessionId, text, options: a.options as Record<string, unknown> });
      applyUpdate(sessionId, { type: 'agent_message_delta', text: 'Rain in Oslo.' });
      return { stopReason: 'end_turn', conversationId: thread };
    };
    const c = seed({
      agentId: 'tolvar',
      init: TOLVAR_INIT,
      reliance: 2,
      turns: [{ id: 't0', role: 'user', blocks: [], at: 0 }],
      tolvar: {
        legs: [
          { kind: 'osprine', agentId: 'osprine', sessionId: 'leg-o', conversationId: 'thread-1' },
        ],
        carry: {
          v: 1,
          entries: [{ seq: 1, by: 'claude', q: 'run npm test', a: 'All pass.' }],
          seq: 1,
          seen: { claude: 1, osprine: 1 },
          lost: [],
        },
      },
    });
    const after = await turn(c.id, 'what is the weather in Oslo?');
    const start = fake.calls.find((x) => x.cmd === 'agent_start')!.args;
    expect(start).toMatchObject({ sessionId: 'leg-o', resume: true });
    expect(prompts[0].options.conversationId).toBe('thread-1');
    expect(prompts[0].text).not.toContain('SINCE YOU LAST SPOKE');
    expect(steps(after).find((s) => s.id.endsWith('-since-osprine'))?.result).toBe(
      'nothing: this participant has heard every turn — the Osprine thread could not be resumed, so its next brief carries everything so far',
    );
    thread = 'thread-2';
    await turn(c.id, 'what is the weather in Bergen?');
    expect(prompts[1].options.conversationId).toBe('thread-2');
    expect(prompts[1].text).toContain('this is your first turn in this conversation');
    expect(prompts[1].text).toContain('User: run npm test');
  });

  it('passes the safe gathered files that exist on to Copilot', async () => {
    const fake = setUp({
      'orders data':
        'Fetched.\nGATHERED: .qzv/quorvane/local/gathered/orders/orders.csv\nGATHERED: ../.ssh/id_rsa',
    });
    fake.handlers.fs_stat = (a) =>
      (a.paths as string[]).map((path) => ({
        path,
        exists: true,
        isDir: false,
        size: 1,
        mtimeMs: 0,
      }));
    const c = seed({ agentId: 'tolvar', init: TOLVAR_INIT, reliance: 2, model: '', effort: '' });
    const after = await turn(c.id, 'export the orders data from our database');
    expect(prompts[0].text).toContain('This turn is a GATHER.');
    expect(prompts[0].text).toContain('the files go to Copilot next');
    const notices = lastTurn(after)
      .blocks.filter((b) => b.kind === 'notice')
      .map((b) => (b as { text: string }).text);
    expect(notices).toContain(
      'Not passed on (outside the gathered folder or secret-bearing): ../.ssh/id_rsa',
    );
    expect(after.error).toBe(COPILOT_NOT_YET);
  });

  it('sends Copilot turns through the seam, and Stop does not stick', async () => {
    setUp({});
    const c = seed({ agentId: 'tolvar', init: TOLVAR_INIT, reliance: 2 });
    const after = await turn(c.id, 'explain the parser');
    expect(after.error).toBe(COPILOT_NOT_YET);
    expect(steps(after)[0].result).toContain('balanced would take copilot');
    cancel(c.id);
    const next = await turn(c.id, 'run npm test');
    expect(prompts).toHaveLength(1);
    expect(lastTurn(next).stopReason).toBe('end_turn');
  });
});

/** Files of the folder "/w" for fs_stat and fs_read. */
function files(fake: ReturnType<typeof setUp>, map: Record<string, string>) {
  const rel = (p: string) => p.replace(/^\/w\//, '');
  fake.handlers.fs_stat = (a) =>
    (a.paths as string[]).map((path) => ({
      path,
      exists: rel(path) in map,
      isDir: false,
      size: 1,
      mtimeMs: 0,
    }));
  fake.handlers.fs_read = (a) => {
    const text = map[rel(String(a.path))];
    if (text === undefined) throw 'no such file';
    return text;
  };
}

describe('what a Tolvar turn sends', () => {
  it('puts the pre-prompt ahead of a first Claude turn, never ahead of an Osprine one', async () => {
    setUp({});
    useSettingsStore.setState((s) => ({
      settings: { ...s.settings, agentPrePrompt: 'Answer in French.', agentPrePromptOn: true },
    }));
    const claude = seed({
      agentId: 'tolvar',
      init: TOLVAR_INIT,
      reliance: 2,
      model: '',
      effort: '',
    });
    const after = await turn(claude.id, 'run npm test');
    expect(prompts[0].text.startsWith('Answer in French.\n\nrun npm test\n')).toBe(true);
    expect(prompts[0].text).toContain("THE TASK (the user's words, as above): run npm test");
    expect(after.turns[after.turns.length - 2].blocks[0]).toEqual({
      kind: 'notice',
      text: 'Pre-prompt sent first: Answer in French.',
    });
    const shaped = shapeTurn(lastTurn(after), {
      agentId: 'tolvar',
      agentName: 'Tolvar',
      live: false,
    });
    expect(shaped.handoff?.title).toBe('Hand the turn to Claude (haiku)');
    expect(shaped.participant).toBe('Claude');

    const osprine = seed({ agentId: 'tolvar', init: TOLVAR_INIT, reliance: 2 });
    const weather = await turn(osprine.id, 'what is the weather in Oslo?');
    expect(prompts[1].text).not.toContain('Answer in French.');
    expect(weather.turns[weather.turns.length - 2].blocks.map((b) => b.kind)).toEqual(['text']);
  });

  it('passes mentions to Osprine, and tells Claude which named paths do not exist', async () => {
    const fake = setUp({});
    files(fake, { 'src/a.ts': 'export {}' });
    const c = seed({ agentId: 'tolvar', init: TOLVAR_INIT, reliance: 2, model: '', effort: '' });
    await turn(c.id, '/osprine what does @src/a.ts export?');
    expect(prompts[0].options.mentions).toEqual(['src/a.ts']);
    await turn(c.id, '/claude why does src/a.ts fail when src/gone.ts is imported?');
    expect(prompts[1].text).toContain(
      'Paths named in the question that do not exist here: src/gone.ts.',
    );
  });

  it('reads the estate for a new plan, keeps the pick scope, and holds it on the next turn', async () => {
    const fake = setUp({});
    files(fake, {
      'README.md': '# Shop\nRules: [working rules](docs/working-rules.md)',
      'docs/working-rules.md': '## Releases\nTag first.',
      'apps/web/README.md': '# Web\nThe storefront.',
    });
    useWorkspaceStore.setState({
      root: '/w',
      tree: {
        name: 'w',
        path: '/w',
        is_dir: true,
        children: [
          {
            name: 'apps',
            path: '/w/apps',
            is_dir: true,
            children: [
              {
                name: 'web',
                path: '/w/apps/web',
                is_dir: true,
                children: [{ name: 'README.md', path: '/w/apps/web/README.md', is_dir: false }],
              },
            ],
          },
          {
            name: 'docs',
            path: '/w/docs',
            is_dir: true,
            children: [
              { name: 'working-rules.md', path: '/w/docs/working-rules.md', is_dir: false },
            ],
          },
          { name: 'README.md', path: '/w/README.md', is_dir: false },
        ],
      },
    });
    const scopes: unknown[] = [];
    fake.handlers.context_select = (a) => {
      scopes.push(a.scopeHint);
      return { picked: [], tree: 'apps/\ndocs/', files: 3, scope: ['apps/web'] };
    };
    const c = seed({ agentId: 'tolvar', init: TOLVAR_INIT, reliance: 2, model: '', effort: '' });
    let after = await turn(c.id, 'help me plan a loyalty app for the shop');
    expect(prompts[0].text).toContain(
      "WORKSPACE GUIDANCE (this workspace's own documents, read by Tolvar for this plan.",
    );
    expect(prompts[0].text).toContain('=== docs/working-rules.md (22 chars, whole) ===');
    expect(prompts[0].text).toContain('- apps/web — Web — The storefront.');
    expect(prompts[0].text).toContain('This is a PLANNING turn.');
    expect(steps(after).find((s) => s.id.endsWith('-brief'))?.result).toContain(
      'estate guidance read: README.md (52 chars), docs/working-rules.md (22 chars); 1 existing project listed',
    );

    after = await turn(c.id, '/claude frame: the loyalty app');
    expect(scopes).toEqual([[], ['apps/web']]);
    expect(prompts[1].text).toContain('ALREADY IN THIS SESSION, not repeated here:');
    expect(prompts[1].text).not.toContain('WORKSPACE GUIDANCE');
  });
});

describe('the rounds of a Copilot turn', () => {
  it('runs corrections and repeats under cards of their own, within their limits', async () => {
    setUp({});
    useSettingsStore.setState((s) => ({
      settings: { ...s.settings, agentPrePrompt: 'Be terse.', agentPrePromptOn: true },
    }));
    const seen: { decision: RouteDecision; round: ReturnType<typeof tolvarRound> }[] = [];
    const script: CopilotResult[] = [
      {
        stopReason: 'needs-files',
        next: { purpose: 'again', question: '', attempt: 0, files: ['src/b.ts'] },
      },
      {
        stopReason: 'correcting',
        next: {
          purpose: 'correction',
          question: 'Correction 1 of 2 …',
          attempt: 1,
          files: ['src/a.ts'],
        },
      },
      {
        stopReason: 'correcting',
        next: { purpose: 'correction', question: 'Correction 2 of 2 …', attempt: 2, files: [] },
      },
      {
        stopReason: 'correcting',
        messages: 2,
        next: { purpose: 'correction', question: 'Correction 3', attempt: 3, files: [] },
      },
    ];
    let convId = '';
    setCopilotTurn(async (conversation, decision) => {
      convId = conversation;
      seen.push({ decision, round: tolvarRound(conversation) });
      return script[seen.length - 1] ?? {};
    });
    const c = seed({ agentId: 'tolvar', init: TOLVAR_INIT, reliance: 2 });
    const after = await turn(c.id, 'rename the parse function in src/a.ts');
    expect(convId).toBe(c.id);
    expect(seen.map((x) => x.decision.question)).toEqual([
      'Be terse.\n\nrename the parse function in src/a.ts',
      'rename the parse function in src/a.ts',
      'Correction 1 of 2 …',
      'Correction 2 of 2 …',
    ]);
    expect(seen[1].decision.forced).toEqual(['src/b.ts']);
    expect(seen[2].decision).toMatchObject({
      road: 'copilot',
      kind: 'change',
      why: 'correction 1 of 2: the patch did not apply',
      forced: ['src/a.ts'],
    });
    expect(seen.map((x) => [x.round?.purpose, x.round?.attempt])).toEqual([
      ['ask', 0],
      ['again', 0],
      ['correction', 1],
      ['correction', 2],
    ]);
    const cards = steps(after).filter((s) => s.id.endsWith('-route'));
    expect(cards.map((s) => s.input?.purpose)).toEqual([
      'ask',
      'again',
      'correction',
      'correction',
    ]);
    expect(cards.map((s) => s.id)).toEqual(seen.map((x) => `${x.round?.turnId}-route`));
    expect(cards[3].result).toContain('copilot messages 2');
    expect(lastTurn(after).stopReason).toBe('correcting');
    expect(tolvarRound(c.id)).toBeNull();
    const shaped = shapeTurn(lastTurn(after), {
      agentId: 'tolvar',
      agentName: 'Tolvar',
      live: false,
    });
    expect(shaped.segments.map((x) => x.kind)).toEqual([
      'ask',
      'again',
      'correction',
      'correction',
    ]);
  });
});
