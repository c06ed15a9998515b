import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startAnthropicStandIn, type StandIn } from '../test/anthropicStandIn';
import { flush } from '../test/fakeBridge';
import { useSettingsStore } from '../settings/settingsStore';
import { FALLBACK_SETTINGS } from '../settings/settingsRecord';
import { useProposalStore } from '../editor/proposalStore';
import { useConversationStore } from './conversationStore';
import { useAgentLayoutStore } from './layoutStore';
import {
  ASLEEP_NOTE,
  COPILOT_RESUME_NOTE,
  FRESH_MEMORY_NOTE,
  hibernateIdle,
  newConversation,
  resume,
  send,
} from './sessions';
import { applyPermission, applyUpdate } from './sessionEvents';
import { useRelianceStore } from './tolvar/relianceStore';
import {
  CATALOG,
  INIT,
  bridge,
  conv,
  conversations,
  deferred,
  logs,
  resetAgentSide,
  seed,
} from './sessionTesting';

const layout = () => useAgentLayoutStore.getState();

beforeEach(resetAgentSide);

describe('sending a prompt', () => {
  it('engages Auto on a Claude limit, and a change of reliance clears it', async () => {
    bridge({
      agent_prompt: () => ({
        stopReason: 'error',
        error: "You've hit your sonnet limit · resets in 2 hours",
      }),
    });
    seed({ draft: 'go on' });
    await send('c1');
    expect(conv('c1').error).toContain('sonnet limit');
    expect(logs()).toContain('Claude reported a sonnet limit; Auto reliance is engaged');
    expect(useRelianceStore.getState().engagement?.kind).toBe('sonnet');
    conversations().setReliance('c1', conv('c1').reliance);
    expect(useRelianceStore.getState().engagement).not.toBeNull();
    conversations().setReliance('c1', 3);
    expect(useRelianceStore.getState().engagement).toBeNull();
  });

  it('sends pre-prompt, draft and mentions, names the conversation and records the turns', async () => {
    useSettingsStore.setState({
      settings: { ...FALLBACK_SETTINGS, agentPrePrompt: '  Be brief. ' },
    });
    const fake = bridge({
      fs_read: () => 'Use tabs.\n',
      agent_prompt: () => ({ stopReason: 'end_turn' }),
    });
    seed({ draft: '  Fix @src/a.ts and @../x.ts\nsecond line ' });
    layout().openPanel();
    await send('c1');
    expect(layout().composerFocusSeq).toBe(1);
    const prompt = fake.calls.find((c) => c.cmd === 'agent_prompt')!.args;
    expect(prompt.prompt).toEqual([
      { type: 'text', text: 'Be brief.\n\nUse tabs.\n\nFix @src/a.ts and @../x.ts\nsecond line' },
    ]);
    expect(prompt.options).toEqual({
      model: 'm',
      effort: 'e',
      contextCap: 150000,
      projectMemory: true,
      mentions: ['src/a.ts'],
    });
    expect(fake.calls.find((c) => c.cmd === 'fs_read')!.args.path).toBe(
      '/w/.qzv/quorvane/pre-prompt.md',
    );
    // The context goes before the prompt.
    expect(fake.names().indexOf('agent_set_context')).toBeLessThan(
      fake.names().indexOf('agent_prompt'),
    );
    const c = conv('c1');
    expect(c).toMatchObject({
      status: 'idle',
      draft: '',
      title: 'Fix @src/a.ts and @../x.ts',
      renamed: true,
      turnStartedAt: null,
    });
    expect(c.turns.map((t) => [t.role, t.blocks.map((b) => b.kind), t.stopReason])).toEqual([
      ['user', ['notice', 'text'], undefined],
      ['agent', [], 'end_turn'],
    ]);
    expect(c.turns[0].blocks[0]).toEqual({
      kind: 'notice',
      text: 'Pre-prompt sent first: Be brief.\n\nUse tabs.',
    });
  });

  it('an empty pre-prompt file and setting send no notice; later turns never carry the pre-prompt', async () => {
    useSettingsStore.setState({ settings: { ...FALLBACK_SETTINGS, agentPrePrompt: '   ' } });
    const fake = bridge({
      fs_read: () => '\n\n',
      agent_prompt: () => ({ stopReason: 'end_turn' }),
    });
    seed({ draft: 'hello' });
    await send('c1');
    expect(conv('c1').turns[0].blocks).toEqual([{ kind: 'text', text: 'hello' }]);
    useSettingsStore.setState({ settings: { ...FALLBACK_SETTINGS, agentPrePrompt: 'P' } });
    conversations().setDraft('c1', 'again');
    await send('c1');
    const texts = fake.calls
      .filter((c) => c.cmd === 'agent_prompt')
      .map((c) => (c.args.prompt as { text: string }[])[0].text);
    expect(texts).toEqual(['hello', 'again']);
  });

  it('folds streamed updates while busy and ignores a second send', async () => {
    const answer = deferred();
    const fake = bridge({ agent_prompt: () => answer.promise });
    seed({ draft: 'go' });
    const sending = send('c1');
    await flush(20);
    expect(conv('c1').status).toBe('busy');
    conversations().setDraft('c1', 'more');
    await send('c1');
    applyUpdate('c1', { type: 'agent_message_delta', text: 'Hel' });
    applyUpdate('c1', { type: 'agent_message_delta', text: 'lo' });
    expect(conversations().working).toBe(1);
    // The user closed the panel while the agent worked: the end of the turn does not reopen it.
    layout().closePanel();
    answer.resolve({ stopReason: 'cancelled' });
    await sending;
    expect(layout()).toMatchObject({ panelOpen: false, composerFocusSeq: 0 });
    expect(fake.names().filter((n) => n === 'agent_prompt')).toHaveLength(1);
    const last = conv('c1').turns.at(-1)!;
    expect(last.blocks).toEqual([{ kind: 'text', text: 'Hello' }]);
    expect(last.stopReason).toBe('cancelled');
    expect(conversations().working).toBe(0);
  });

  it('a thrown prompt error becomes the conversation error, with its turn', async () => {
    bridge({
      agent_prompt: () => {
        throw 'no agent is running';
      },
    });
    seed({ draft: 'go' });
    await send('c1');
    expect(conv('c1')).toMatchObject({
      status: 'idle',
      error: 'no agent is running',
      errorTurn: 2,
    });
  });

  it('approvals still open at turn end are rejected and a notice says so', async () => {
    const answer = deferred();
    const fake = bridge({ agent_prompt: () => answer.promise });
    seed({ draft: 'edit it' });
    const sending = send('c1');
    await flush(20);
    applyPermission({
      sessionId: 'c1',
      requestId: 7,
      kind: 'edit',
      detail: { path: 'a.ts', oldText: 'a', newText: 'b' },
    });
    expect(conversations().waiting).toBe(1);
    expect(useProposalStore.getState().byPath['/w/a.ts']).toBeDefined();
    answer.resolve({ stopReason: 'end_turn' });
    await sending;
    expect(
      fake.calls.filter((c) => c.cmd === 'agent_permission_respond').map((c) => c.args),
    ).toEqual([{ sessionId: 'c1', requestId: 7, outcome: 'reject' }]);
    const c = conv('c1');
    expect(c.pendingEdits).toEqual([]);
    expect(c.turns.at(-1)!.blocks.at(-1)).toEqual({
      kind: 'notice',
      text: 'The turn ended with an approval still open (the edit to `a.ts`); it was withdrawn, and nothing was applied or run. Ask again to have it proposed again.',
    });
    expect(logs()).toContain('withdrew 1 approval card(s) left open when the turn ended');
    expect(useProposalStore.getState().byPath).toEqual({});
    expect(conversations().waiting).toBe(0);
  });

  it('a Claude prompt carries the memories it is about, each only once', async () => {
    const files = Array.from({ length: 4 }, (_, i) => ({
      file: `m${i}.md`,
      text: `---\nname: memo${i}\ndescription: kafka${i} consumer${i} retries${i}\n---\nbody ${i}`,
    }));
    const fake = bridge({
      claude_memory: () => ({ dir: '/w/.qzv/memory', index: '', files }),
      agent_prompt: () => ({ stopReason: 'end_turn' }),
    });
    seed({ draft: 'kafka2 consumer2 retries2 broke' });
    await send('c1');
    conversations().setDraft('c1', 'kafka2 consumer2 retries2 again');
    await send('c1');
    const texts = fake.calls
      .filter((c) => c.cmd === 'agent_prompt')
      .map((c) => (c.args.prompt as { text: string }[])[0].text);
    expect(texts[0]).toMatch(
      /^kafka2 consumer2 retries2 broke\n\nPROJECT MEMORY — 1 of 4 .*\n\n--- m2\.md: kafka2 consumer2 retries2\nbody 2$/s,
    );
    expect(texts[1]).toBe('kafka2 consumer2 retries2 again');
    expect(fake.calls.filter((c) => c.cmd === 'claude_memory')).toHaveLength(1);
  });

  it('a dormant conversation whose agent is gone gets the error and sends nothing', async () => {
    const fake = bridge();
    seed({ agentId: 'fake', status: 'dormant', init: null, draft: 'hi' });
    await send('c1');
    expect(conv('c1').error).toBe('Fake Agent is not available on this machine: install it first');
    expect(fake.names()).not.toContain('agent_start');
    expect(fake.names()).not.toContain('agent_prompt');
    expect(conv('c1').draft).toBe('hi');
  });

  it('a dormant conversation resumes first, re-sends its allowances, then prompts', async () => {
    const fake = bridge({
      agent_start: () => ({ ...INIT, capabilities: { resume: false } }),
      agent_prompt: () => ({ stopReason: 'end_turn' }),
    });
    seed({
      status: 'dormant',
      init: null,
      draft: 'hi',
      parked: true,
      allowances: { outside: ['/o'], unlocked: ['.env'] },
    });
    await send('c1');
    expect(fake.calls.find((c) => c.cmd === 'agent_start')!.args).toMatchObject({
      sessionId: 'c1',
      resume: true,
    });
    // The allowances reach the new session before the editor context and the prompt.
    expect(fake.names().filter((n) => n.startsWith('agent_'))).toEqual([
      'agent_start',
      'agent_allow_outside',
      'agent_unlock',
      'agent_set_context',
      'agent_set_context',
      'agent_prompt',
    ]);
    expect(conv('c1')).toMatchObject({ parked: false, status: 'idle' });
  });
});

describe('the note of a resumed conversation', () => {
  it.each([
    ['claude-cli', { resume: true }, null],
    ['claude-cli', { resume: false }, FRESH_MEMORY_NOTE],
    ['tolvar', { resume: false }, COPILOT_RESUME_NOTE],
    ['copilot', { resume: false }, COPILOT_RESUME_NOTE],
  ])('%s with %j', async (agentId, capabilities, note) => {
    bridge({ agent_start: () => ({ ...INIT, capabilities }) });
    useConversationStore.setState({
      agents: [
        ...CATALOG,
        ...['tolvar', 'copilot'].map((id) => ({ id, name: id, available: true })),
      ],
    });
    seed({ agentId, status: 'dormant', init: null });
    expect(await resume('c1')).toBe(true);
    expect(conv('c1').note).toBe(note);
  });
});

describe('putting idle conversations to sleep', () => {
  const TEN_MIN = 10 * 60_000;
  it.each([
    {
      name: 'an inactive idle one after ten minutes',
      over: {},
      active: false,
      at: TEN_MIN,
      sleeps: true,
    },
    {
      name: 'an inactive idle one before ten minutes',
      over: {},
      active: false,
      at: TEN_MIN - 1,
      sleeps: false,
    },
    {
      name: 'the active one never by time',
      over: {},
      active: true,
      at: 10 * TEN_MIN,
      sleeps: false,
    },
    {
      name: 'a parked one at once, even when active',
      over: { parked: true },
      active: true,
      at: 1,
      sleeps: true,
    },
    {
      name: 'one without the resume capability never',
      over: { init: { ...INIT, capabilities: {} } },
      active: false,
      at: 10 * TEN_MIN,
      sleeps: false,
    },
    {
      name: 'one with an open approval never',
      over: {
        pendingCommands: [
          {
            requestId: 1,
            command: 'x',
            cwd: '',
            risks: [],
            hosts: [],
            hostAllowance: null,
            background: false,
          },
        ],
      },
      active: false,
      at: 10 * TEN_MIN,
      sleeps: false,
    },
    {
      name: 'a busy one never',
      over: { status: 'busy' as const },
      active: false,
      at: 10 * TEN_MIN,
      sleeps: false,
    },
  ])('$name', ({ over, active, at, sleeps }) => {
    const fake = bridge();
    seed({ id: 'other' });
    seed({ idleSince: 0, ...over });
    useConversationStore.setState({ activeId: active ? 'c1' : 'other' });
    hibernateIdle(at);
    expect(conv('c1').status === 'dormant').toBe(sleeps);
    expect(fake.calls.some((c) => c.cmd === 'agent_stop' && c.args.sessionId === 'c1')).toBe(
      sleeps,
    );
    if (sleeps) expect(conv('c1').note).toBe(ASLEEP_NOTE);
  });
});

describe('starting a conversation', () => {
  it.each([
    ['claude-cli', 2, true],
    ['tolvar', 2, true],
    ['tolvar', 0, false],
  ])(
    'a %s conversation at reliance %i reads the Claude model list: %s',
    async (agentId, reliance, reads) => {
      const fake = bridge();
      useConversationStore.setState({
        agents: [
          { id: 'claude-cli', name: 'Claude Code', available: true },
          { id: 'tolvar', name: 'Tolvar', available: true },
        ] as never,
      });
      await newConversation({ agentId, reliance });
      expect(fake.names().includes('claude_catalog')).toBe(reads);
    },
  );

  it('starts the first available agent, idle with its init, and pushes the editor context', async () => {
    const fake = bridge();
    useConversationStore.setState({ agents: null });
    const id = await newConversation({ title: '  A   title ' });
    const c = conv(id!);
    expect(c).toMatchObject({
      agentId: 'claude-cli',
      status: 'idle',
      title: 'A title',
      renamed: true,
      init: INIT,
    });
    // Launching Claude Code also reads its model list, beside the start.
    expect(fake.names().filter((n) => n !== 'claude_catalog')).toEqual([
      'agent_list',
      'agent_start',
      'agent_set_context',
    ]);
    expect(fake.names()).toContain('claude_catalog');
    expect(fake.calls[1].args).toMatchObject({
      sessionId: id,
      agentId: 'claude-cli',
      resume: false,
    });
    expect(conversations()).toMatchObject({ activeId: id });
    expect(layout()).toMatchObject({ panelOpen: true });
  });

  it.each([
    ['a sign-in hint', { state: 'required', hint: 'Run claude login.' }, 'Run claude login.'],
    ['no hint', { state: 'required' }, 'Claude Code needs to be signed in.'],
  ])('auth required with %s fails the conversation', async (_n, auth, error) => {
    const fake = bridge({ agent_start: () => ({ ...INIT, auth }) });
    const id = await newConversation();
    expect(conv(id!)).toMatchObject({ status: 'failed', error });
    // The session waiting for a sign-in still runs: closing the conversation ends it.
    conversations().closeConversation(id!);
    const stops = fake.calls.filter((c) => c.cmd === 'agent_stop');
    expect(stops.map((c) => c.args)).toEqual([{ sessionId: id }]);
  });

  it('a start failure keeps the conversation, failed with the error', async () => {
    bridge({
      agent_start: () => {
        throw 'open a folder before starting an agent';
      },
    });
    const id = await newConversation({ agentId: 'claude-cli' });
    expect(conv(id!)).toMatchObject({
      status: 'failed',
      init: null,
      error: 'open a folder before starting an agent',
    });
  });

  it('logs when no agent is available', async () => {
    bridge({ agent_list: () => [{ id: 'x', name: 'X', available: false }] });
    useConversationStore.setState({ agents: null });
    expect(await newConversation()).toBeNull();
    expect(logs()).toContain('no agent is available to start');
  });
});

describe('a conversation that ends while the page runs its turn', () => {
  let api: StandIn;
  beforeAll(async () => {
    api = await startAnthropicStandIn();
  });
  afterAll(() => api.close());

  it.each([
    ['closing it', (id: string) => conversations().closeConversation(id)],
    ['changing the folder', () => conversations().bindWorkspace('/elsewhere')],
  ])('%s stops the API loop: no further request is sent', async (_, end) => {
    api.requests.length = 0;
    api.script = [
      { blocks: [{ type: 'tool_use', id: 'u1', name: 'read_file', input: { path: 'a.ts' } }] },
      { blocks: [{ type: 'text', text: 'and on it goes' }] },
    ];
    const tool = deferred();
    const fake = bridge({ agent_tool_call: () => tool.promise });
    (window.__QOR__ as unknown as Record<string, unknown>).anthropicBaseUrl = api.url;
    useSettingsStore.setState({
      settings: { ...FALLBACK_SETTINGS, agentAnthropicKey: 'sk-test' },
      loaded: true,
    });
    const c = seed({
      agentId: 'claude-api',
      model: 'claude-x-1',
      init: { ...INIT, inProcess: true },
      draft: 'read a.ts',
    });
    const sent = send(c.id);
    while (!fake.names().includes('agent_tool_call')) await new Promise((r) => setTimeout(r, 10));
    await end(c.id);
    tool.resolve({ text: 'x' });
    await sent;
    expect(api.requests.filter((r) => r.path === '/v1/messages')).toHaveLength(1);
  });
});
