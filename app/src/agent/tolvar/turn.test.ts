import { beforeEach, describe, expect, it } from 'vitest';
import { useSettingsStore } from '../../settings/settingsStore';
import { useConversationStore } from '../conversationStore';
import { bridge, conv, resetAgentSide, seed } from '../sessionTesting';
import { applyUpdate } from '../sessionEvents';
import { cancel, send } from '../sessions';
import type { Conversation } from '../types';
import { resetLegs } from './legs';
import { useRelianceStore } from './relianceStore';
import { COPILOT_NOT_YET } from './turn';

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
