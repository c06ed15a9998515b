import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge, type CommandHandler } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useSettingsStore } from '../settings/settingsStore';
import { FALLBACK_SETTINGS } from '../settings/settingsRecord';
import { useProposalStore } from '../editor/proposalStore';
import { useCloseStore } from '../workbench/closeStore';
import { useDevLogStore } from '../ipc/devlog';
import { resetConversationCountersForTests, RESTORED_NOTE } from './conversation';
import { testConversation } from './testing';
import { resetPersistenceForTests } from './persistence';
import { ASLEEP_NOTE, resetAgentCachesForTests, useAgentStore } from './store';
import type { AgentInit, Conversation, Turn } from './types';

const store = () => useAgentStore.getState();
const conv = (id: string) => store().conversations.find((c) => c.id === id)!;
const logs = () => useDevLogStore.getState().entries.map((e) => e.message);

const INIT: AgentInit = {
  agent: { name: 'Claude Code', version: '1', vendor: 'Anthropic' },
  capabilities: { resume: true },
  auth: { state: 'ok' },
};

const CATALOG = [
  { id: 'claude-cli', name: 'Claude Code', available: true },
  { id: 'fake', name: 'Fake Agent', available: false, description: 'install it first' },
];

function seed(over: Partial<Conversation> = {}): Conversation {
  const c = testConversation({ model: 'm', effort: 'e', init: INIT, ...over });
  useAgentStore.setState((s) => ({
    conversations: [...s.conversations, c],
    activeId: s.activeId ?? c.id,
  }));
  return c;
}

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function bridge(handlers: Record<string, CommandHandler> = {}) {
  return installFakeBridge({
    agent_list: () => CATALOG,
    agent_start: () => INIT,
    agent_sessions_load: () => [],
    claude_memory: () => {
      throw 'not available yet';
    },
    fs_read: () => {
      throw 'no such file';
    },
    ...handlers,
  });
}

beforeEach(() => {
  resetStores();
  resetPersistenceForTests();
  resetAgentCachesForTests();
  resetConversationCountersForTests();
  useProposalStore.setState({ byPath: {} });
  useSettingsStore.setState({ settings: { ...FALLBACK_SETTINGS }, loaded: true });
  useAgentStore.setState({ boundRoot: '/w', agents: CATALOG });
});

describe('sending a prompt', () => {
  it('sends pre-prompt, draft and mentions, names the conversation and records the turns', async () => {
    useSettingsStore.setState({
      settings: { ...FALLBACK_SETTINGS, agentPrePrompt: '  Be brief. ' },
    });
    const fake = bridge({
      fs_read: () => 'Use tabs.\n',
      agent_prompt: () => ({ stopReason: 'end_turn' }),
    });
    seed({ draft: '  Fix @src/a.ts and @../x.ts\nsecond line ' });
    store().openPanel();
    await store().send('c1');
    expect(store().composerFocusSeq).toBe(1);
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
    await store().send('c1');
    expect(conv('c1').turns[0].blocks).toEqual([{ kind: 'text', text: 'hello' }]);
    useSettingsStore.setState({ settings: { ...FALLBACK_SETTINGS, agentPrePrompt: 'P' } });
    store().setDraft('c1', 'again');
    await store().send('c1');
    const texts = fake.calls
      .filter((c) => c.cmd === 'agent_prompt')
      .map((c) => (c.args.prompt as { text: string }[])[0].text);
    expect(texts).toEqual(['hello', 'again']);
  });

  it('folds streamed updates while busy and ignores a second send', async () => {
    const answer = deferred();
    const fake = bridge({ agent_prompt: () => answer.promise });
    seed({ draft: 'go' });
    const sending = store().send('c1');
    await flush(20);
    expect(conv('c1').status).toBe('busy');
    store().setDraft('c1', 'more');
    await store().send('c1');
    store().applyUpdate('c1', { type: 'agent_message_delta', text: 'Hel' });
    store().applyUpdate('c1', { type: 'agent_message_delta', text: 'lo' });
    expect(store().working).toBe(1);
    // The user closed the panel while the agent worked: the end of the turn does not reopen it.
    store().closePanel();
    answer.resolve({ stopReason: 'cancelled' });
    await sending;
    expect(store()).toMatchObject({ panelOpen: false, composerFocusSeq: 0 });
    expect(fake.names().filter((n) => n === 'agent_prompt')).toHaveLength(1);
    const last = conv('c1').turns.at(-1)!;
    expect(last.blocks).toEqual([{ kind: 'text', text: 'Hello' }]);
    expect(last.stopReason).toBe('cancelled');
    expect(store().working).toBe(0);
  });

  it('a thrown prompt error becomes the conversation error, with its turn', async () => {
    bridge({
      agent_prompt: () => {
        throw 'no agent is running';
      },
    });
    seed({ draft: 'go' });
    await store().send('c1');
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
    const sending = store().send('c1');
    await flush(20);
    store().applyPermission({
      sessionId: 'c1',
      requestId: 7,
      kind: 'edit',
      detail: { path: 'a.ts', oldText: 'a', newText: 'b' },
    });
    expect(store().waiting).toBe(1);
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
    expect(store().waiting).toBe(0);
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
    await store().send('c1');
    store().setDraft('c1', 'kafka2 consumer2 retries2 again');
    await store().send('c1');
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
    await store().send('c1');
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
    await store().send('c1');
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

describe('approvals', () => {
  it('accepting an edit answers allow_once to the sub-session and marks every edit step of the path applied', async () => {
    const fake = bridge();
    const editStep = (id: string, path: string) => ({
      kind: 'tool' as const,
      tool: { id, title: id, kind: 'edit', status: 'done', input: { path } },
    });
    const turns: Turn[] = [
      { id: 't1', role: 'agent', at: 0, stopReason: 'end_turn', blocks: [editStep('e1', 'a.ts')] },
      { id: 't2', role: 'agent', at: 0, blocks: [editStep('e2', 'a.ts'), editStep('e3', 'b.ts')] },
    ];
    seed({ turns, status: 'busy' });
    store().applyPermission({
      sessionId: 'sub-9',
      requestId: 3,
      kind: 'edit',
      detail: { path: 'a.ts', oldText: '', newText: 'x' },
    });
    // A request from an unknown session id is not this conversation's.
    expect(conv('c1').pendingEdits).toEqual([]);
    store().applyPermission({
      sessionId: 'c1',
      requestId: 3,
      kind: 'edit',
      detail: { path: 'a.ts', oldText: '', newText: 'x' },
    });
    await store().acceptEdit('c1', 3);
    expect(fake.calls.find((c) => c.cmd === 'agent_permission_respond')!.args).toEqual({
      sessionId: 'c1',
      requestId: 3,
      outcome: 'allow_once',
    });
    const applied = conv('c1')
      .turns.flatMap((t) => t.blocks)
      .map((b) => (b.kind === 'tool' ? !!b.tool.applied : null));
    expect(applied).toEqual([true, true, false]);
    expect(conv('c1').pendingEdits).toEqual([]);
  });

  it('an edit whose answer cannot be delivered is dropped but not marked applied', async () => {
    bridge({
      agent_permission_respond: () => {
        throw 'no session with that id';
      },
    });
    const step = {
      kind: 'tool' as const,
      tool: { id: 'e1', title: 'e1', kind: 'edit', status: 'done', input: { path: 'a.ts' } },
    };
    seed({ status: 'busy', turns: [{ id: 't1', role: 'agent', at: 0, blocks: [step] }] });
    store().applyPermission({
      sessionId: 'c1',
      requestId: 4,
      kind: 'edit',
      detail: { path: 'a.ts', newText: 'x' },
    });
    await store().acceptEdit('c1', 4);
    expect(conv('c1').pendingEdits).toEqual([]);
    const tool = conv('c1').turns[0].blocks[0];
    expect(tool.kind === 'tool' && tool.tool.applied).toBeFalsy();
    expect(logs()).toContain('could not answer the edit of a.ts: no session with that id');
  });

  it('answering a command sends the chosen outcome and drops the card', async () => {
    const fake = bridge();
    seed({ status: 'busy' });
    store().applyPermission({
      sessionId: 'c1',
      requestId: 5,
      kind: 'execute',
      detail: { command: 'ls' },
    });
    await store().answerCommand('c1', 5, 'allow_session');
    expect(fake.calls.find((c) => c.cmd === 'agent_permission_respond')!.args.outcome).toBe(
      'allow_session',
    );
    expect(conv('c1').pendingCommands).toEqual([]);
  });

  it('lifting a refusal widens the allowances, tells the session and fills an empty draft', () => {
    const fake = bridge();
    seed();
    store().allowRefusal('c1', { kind: 'outside', path: '/etc/hosts' });
    expect(conv('c1').allowances).toEqual({ outside: ['/etc/hosts'], unlocked: [] });
    expect(fake.calls.find((c) => c.cmd === 'agent_allow_outside')!.args).toEqual({
      sessionId: 'c1',
      path: '/etc/hosts',
    });
    expect(conv('c1').draft).toBe(
      'I allowed /etc/hosts for this conversation. Please try that again.',
    );
    store().setDraft('c1', 'mine');
    store().allowRefusal('c1', { kind: 'command', path: '' });
    expect(conv('c1')).toMatchObject({ autoApproveCommands: true, draft: 'mine' });
    expect(fake.names()).toContain('agent_set_policy');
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
    useAgentStore.setState({ activeId: active ? 'c1' : 'other' });
    store().hibernateIdle(at);
    expect(conv('c1').status === 'dormant').toBe(sleeps);
    expect(fake.calls.some((c) => c.cmd === 'agent_stop' && c.args.sessionId === 'c1')).toBe(
      sleeps,
    );
    if (sleeps) expect(conv('c1').note).toBe(ASLEEP_NOTE);
  });
});

describe('the folder binding and saving', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => vi.useRealTimers());

  const stored = (id: string, over: Record<string, unknown> = {}) => ({
    v: 1,
    id,
    agentId: 'claude-cli',
    title: id,
    turns: [],
    ...over,
  });

  it('restores open and closed lists, writes nothing back and moves big old outputs to blobs', async () => {
    const big = 'x'.repeat(3000);
    const oldTurn = {
      id: 'z',
      role: 'agent',
      at: 1,
      stopReason: 'end_turn',
      blocks: [
        {
          kind: 'tool',
          tool: { id: 's', title: 's', kind: 'execute', status: 'done', result: big },
        },
      ],
    };
    const fake = bridge({
      agent_sessions_load: ({ root }) =>
        root === '/p'
          ? [
              stored('a', {
                turns: [oldTurn, oldTurn, oldTurn].map((t, i) => ({ ...t, id: `z${i}` })),
              }),
              { id: 7 },
              stored('b'),
            ]
          : [
              stored('a', { closedAt: 5 }),
              stored('old', { closedAt: 1 }),
              stored('new', { closedAt: 9 }),
            ],
    });
    useAgentStore.setState({ boundRoot: null });
    await store().bindWorkspace('/p');
    expect(store().conversations.map((c) => [c.id, c.status, c.note])).toEqual([
      ['a', 'dormant', RESTORED_NOTE],
      ['b', 'dormant', RESTORED_NOTE],
    ]);
    expect(store().closed.map((c) => c.id)).toEqual(['new', 'old']);
    expect(store().activeId).toBe('b');
    expect(logs()).toContain('restored 2 conversation(s) for /p');
    await vi.advanceTimersByTimeAsync(3999);
    expect(fake.names().filter((n) => n !== 'agent_sessions_load')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(800);
    const put = fake.calls.filter((c) => c.cmd === 'agent_blob_put');
    expect(put.map((c) => [c.args.conversation, typeof c.args.key])).toEqual([['a', 'string']]);
    const patch = fake.calls.find((c) => c.cmd === 'agent_sessions_patch')!.args;
    expect(patch.order).toEqual(['a', 'b']);
    const savedStep = (patch.changed as { turns: Turn[] }[])[0].turns[0].blocks[0];
    expect(savedStep).toMatchObject({
      tool: { offloaded: { bytes: 3000 + '{"result":"","output":null}'.length } },
    });
  });

  it('closing writes the closed list first; reopening writes the open list first', async () => {
    const order: string[] = [];
    bridge({ agent_sessions_patch: ({ root }) => void order.push(root as string) });
    useAgentStore.setState({ boundRoot: null });
    await store().bindWorkspace('/p');
    seed({ id: 'x' });
    await vi.advanceTimersByTimeAsync(1000);
    order.length = 0;
    store().closeConversation('x');
    await vi.advanceTimersByTimeAsync(0);
    await flush(20);
    expect(order).toEqual(['/p#closed', '/p']);
    order.length = 0;
    store().reopenConversation('x');
    await vi.advanceTimersByTimeAsync(0);
    await flush(20);
    expect(order).toEqual(['/p', '/p#closed']);
    expect(conv('x').note).toBe('Reopened. Send a message to pick it up where it left off.');
  });

  it('closing the window waits for a running write and writes the last change', async () => {
    const write = deferred<null>();
    const fake = bridge({ agent_sessions_patch: () => write.promise });
    useAgentStore.setState({ boundRoot: null });
    await store().bindWorkspace('/p');
    seed({ id: 'x' });
    await vi.advanceTimersByTimeAsync(800);
    // A write runs; the last turn arrives while it runs and the window is asked to close.
    store().applyUpdate('x', { type: 'agent_message_delta', text: 'last words' });
    const closing = useCloseStore.getState().request();
    await flush(20);
    expect(fake.names()).not.toContain('window_force_close');
    write.resolve(null);
    const next = fake.handlers;
    next.agent_sessions_patch = () => null;
    await closing;
    const names = fake.names();
    const patches = fake.calls.filter((c) => c.cmd === 'agent_sessions_patch');
    expect(patches).toHaveLength(2);
    expect(JSON.stringify(patches[1].args.changed)).toContain('last words');
    expect(names.lastIndexOf('agent_sessions_patch')).toBeLessThan(
      names.indexOf('window_force_close'),
    );
  });

  it('a folder whose saved conversations cannot be read is never written over', async () => {
    const fake = bridge({
      agent_sessions_load: () => {
        throw 'the store is locked';
      },
    });
    useAgentStore.setState({ boundRoot: null });
    await store().bindWorkspace('/p');
    expect(store().hydrating).toBe(false);
    expect(logs()).toContain('could not load saved conversations: the store is locked');
    seed({ id: 'x' });
    store().closeConversation('x');
    await vi.advanceTimersByTimeAsync(6000);
    await useCloseStore.getState().request();
    expect(fake.names()).not.toContain('agent_sessions_patch');
    // The next folder saves as usual.
    fake.handlers.agent_sessions_load = () => [];
    await store().bindWorkspace('/q');
    seed({ id: 'y' });
    await vi.advanceTimersByTimeAsync(800);
    const patched = fake.calls.filter((c) => c.cmd === 'agent_sessions_patch');
    expect(patched.map((c) => c.args.root)).toEqual(['/q']);
  });

  it('a conversation started while the saved ones load is kept after them and saved', async () => {
    const load = deferred<unknown[]>();
    const fake = bridge({
      agent_sessions_load: ({ root }) => (root === '/p' ? load.promise : []),
    });
    useAgentStore.setState({ boundRoot: null });
    const binding = store().bindWorkspace('/p');
    await flush(5);
    const id = await store().newConversation({ agentId: 'claude-cli' });
    load.resolve([stored('old')]);
    await binding;
    expect(store().conversations.map((c) => c.id)).toEqual(['old', id]);
    expect(store().activeId).toBe(id);
    await vi.advanceTimersByTimeAsync(800);
    const patch = fake.calls.find((c) => c.cmd === 'agent_sessions_patch')!.args;
    expect(patch.order).toEqual(['old', id]);
    expect((patch.changed as { id: string }[]).map((c) => c.id)).toEqual([id]);
  });

  it('a load that answers after the folder changed is dropped', async () => {
    const first = deferred<unknown[]>();
    bridge({
      agent_sessions_load: ({ root }) =>
        root === '/one' ? first.promise : root === '/two' ? [stored('t')] : [],
    });
    useAgentStore.setState({ boundRoot: null });
    const one = store().bindWorkspace('/one');
    await flush(5);
    await store().bindWorkspace('/two');
    first.resolve([stored('late')]);
    await one;
    expect(store().conversations.map((c) => c.id)).toEqual(['t']);
    expect(store().boundRoot).toBe('/two');
  });
});

describe('starting a conversation', () => {
  it('starts the first available agent, idle with its init, and pushes the editor context', async () => {
    const fake = bridge();
    useAgentStore.setState({ agents: null });
    const id = await store().newConversation({ title: '  A   title ' });
    const c = conv(id!);
    expect(c).toMatchObject({
      agentId: 'claude-cli',
      status: 'idle',
      title: 'A title',
      renamed: true,
      init: INIT,
    });
    expect(fake.names()).toEqual(['agent_list', 'agent_start', 'agent_set_context']);
    expect(fake.calls[1].args).toMatchObject({
      sessionId: id,
      agentId: 'claude-cli',
      resume: false,
    });
    expect(store()).toMatchObject({ activeId: id, panelOpen: true });
  });

  it.each([
    ['a sign-in hint', { state: 'required', hint: 'Run claude login.' }, 'Run claude login.'],
    ['no hint', { state: 'required' }, 'Claude Code needs to be signed in.'],
  ])('auth required with %s fails the conversation', async (_n, auth, error) => {
    const fake = bridge({ agent_start: () => ({ ...INIT, auth }) });
    const id = await store().newConversation();
    expect(conv(id!)).toMatchObject({ status: 'failed', error });
    // The session waiting for a sign-in still runs: closing the conversation ends it.
    store().closeConversation(id!);
    const stops = fake.calls.filter((c) => c.cmd === 'agent_stop');
    expect(stops.map((c) => c.args)).toEqual([{ sessionId: id }]);
  });

  it('a start failure keeps the conversation, failed with the error', async () => {
    bridge({
      agent_start: () => {
        throw 'open a folder before starting an agent';
      },
    });
    const id = await store().newConversation({ agentId: 'claude-cli' });
    expect(conv(id!)).toMatchObject({
      status: 'failed',
      init: null,
      error: 'open a folder before starting an agent',
    });
  });

  it('logs when no agent is available', async () => {
    bridge({ agent_list: () => [{ id: 'x', name: 'X', available: false }] });
    useAgentStore.setState({ agents: null });
    expect(await store().newConversation()).toBeNull();
    expect(logs()).toContain('no agent is available to start');
  });
});

describe('the layout kept in local storage', () => {
  afterEach(() => window.localStorage.clear());

  it.each([
    [{}, { width: 520, follow: true, focusMode: false, stageSplit: 0.6, sidebarOpen: true }],
    [
      {
        'qor.agent.width': '200',
        'qor.agent.follow': '0',
        'qor.agent.focus': '1',
        'qor.agent.split': '0.9',
        'qor.agent.sidebar': '0',
      },
      { width: 520, follow: false, focusMode: true, stageSplit: 0.6, sidebarOpen: false },
    ],
    [
      { 'qor.agent.width': '700', 'qor.agent.split': '0.333' },
      { width: 700, stageSplit: 0.333 },
    ],
  ])('reads %j', async (stored, want) => {
    for (const [k, v] of Object.entries(stored)) window.localStorage.setItem(k, v);
    vi.resetModules();
    const fresh = await import('./store');
    expect(fresh.useAgentStore.getState()).toMatchObject(want);
  });

  it('clamps the width to 340 and three quarters of the window, and writes what it kept', () => {
    window.innerWidth = 1000;
    store().setWidth(100);
    expect(store().width).toBe(340);
    store().setWidth(900.4);
    expect(store().width).toBe(750);
    expect(window.localStorage.getItem('qor.agent.width')).toBe('750');
    store().setStageSplit(0.12345);
    expect(window.localStorage.getItem('qor.agent.split')).toBe('0.250');
  });
});
