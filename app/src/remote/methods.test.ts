import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../test/fakeBridge';
import {
  CATALOG,
  bridge,
  conv,
  conversations,
  deferred,
  resetAgentSide,
  seed,
} from '../agent/sessionTesting';
import type { WorkspaceTreeNode } from '../ipc/commands';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { useConversationStore } from '../agent/conversationStore';
import { useDeskStore } from '../desk/deskStore';
import { RemoteHandles } from './handles';
import { RepeatMemo } from './repeats';
import { runRemoteMethod, type RemoteContext } from './methods';
import { BUSY, ENDED } from './agentMethods';
import { LISTING_LIMIT } from './projectMethods';
import { startChangeStream, TURN_PUSH_DELAY_MS } from './changeStream';
import { listenRemoteRequests } from './requests';
import { remoteContext } from './context';
import { suggestedArtifactPath } from './artifactMethods';

const file = (path: string): WorkspaceTreeNode => ({
  name: path.split('/').pop()!,
  path,
  is_dir: false,
});
const dir = (
  path: string,
  children?: WorkspaceTreeNode[],
  truncated?: true,
): WorkspaceTreeNode => ({
  name: path.split('/').pop()!,
  path,
  is_dir: true,
  children,
  ...(truncated ? { truncated } : {}),
});

function context(): RemoteContext {
  return {
    handles: new RemoteHandles(),
    version: '1',
    host: 'desk',
    root: () => useWorkspaceStore.getState().root,
    readFile: async () => ({ text: 'x', bytes: 1, truncated: false }),
  };
}

interface Listing {
  entries: { handle: string }[];
  omitted: number;
}

let ctx: RemoteContext;
let memo: RepeatMemo;
const ask = (method: string, params: Record<string, unknown> = {}) =>
  runRemoteMethod(ctx, memo, { method, params });

beforeEach(() => {
  resetAgentSide();
  ctx = context();
  memo = new RepeatMemo();
});
afterEach(() => vi.useRealTimers());

describe('conversation methods', () => {
  it.each([
    ['agent.open', {}, 'which conversation?'],
    ['agent.open', { conversation: 'zz' }, 'that conversation is not open on the desk'],
    ['agent.prompt', { conversation: 'c1', text: '   ' }, 'nothing to send'],
    ['agent.prompt', { conversation: 'busy', text: 'go' }, BUSY],
    ['agent.prompt', { conversation: 'starting', text: 'go' }, BUSY],
    ['agent.prompt', { conversation: 'failed', text: 'go' }, 'it broke'],
    ['agent.prompt', { conversation: 'stopped', text: 'go' }, ENDED],
    ['agent.reopen', { conversation: 'c1' }, 'that conversation is not in Closed'],
    ['agent.delete', { conversation: 'c1' }, 'only a closed conversation can be deleted'],
    ['agent.export', { conversation: 'c1', turn: 9 }, 'that turn is not in this conversation'],
    ['agent.export', { conversation: 'c1', turn: '0.5' }, 'that turn is not in this conversation'],
    ['projects.lookup', {}, 'which folder?'],
    ['agent.gate', { conversation: 'c1', kind: 'edit' }, 'which request?'],
    [
      'agent.gate',
      { conversation: 'c1', requestId: 4, kind: 'edit', verdict: 'maybe' },
      'accept or reject?',
    ],
    [
      'agent.gate',
      { conversation: 'c1', requestId: 4, kind: 'file' },
      'a gate is an edit or a command',
    ],
    [
      'agent.move',
      { conversation: 'c1', project: 'p:9' },
      'that project is not one this desk offered',
    ],
    ['agent.new', { agentId: 'nope' }, 'this desk has no such agent'],
    [
      'agent.new',
      { agentId: 'fake' },
      'Fake Agent is not available on this machine: install it first',
    ],
    [
      'artifact.save',
      { conversation: 'c1', artifact: 'a9' },
      'that file is not in this conversation',
    ],
    ['tree.children', {}, 'no folder is open on the desk'],
  ])('%s %j answers "%s"', async (method, params, error) => {
    bridge();
    useConversationStore.setState({ agents: CATALOG });
    seed({
      pendingEdits: [{ requestId: 4, path: '/w/a', oldText: '', newText: 'x', reason: '' }],
    });
    seed({ id: 'busy', status: 'busy' });
    seed({ id: 'starting', status: 'starting' });
    seed({ id: 'failed', status: 'failed', error: 'it broke' });
    seed({ id: 'stopped', status: 'stopped' });
    expect(await ask(method, params)).toEqual({ error });
  });

  it.each([1, '1'])('exports the text of turn %j', async (turn) => {
    bridge();
    const blocks = (text: string) => [{ kind: 'text' as const, text }];
    seed({
      turns: [
        { id: 't1', role: 'user', at: 1, blocks: blocks('hi') },
        { id: 't2', role: 'agent', at: 2, blocks: [...blocks('one'), ...blocks('two')] },
      ],
    });
    expect(await ask('agent.export', { conversation: 'c1', turn })).toEqual({
      result: { text: 'one\n\ntwo' },
    });
  });

  it.each([
    [
      () => {
        throw 'no build information';
      },
    ],
    [() => ({ host: 'studio', version: '' })],
  ])('says the version is unknown without build information (%#)', async (buildInfo) => {
    bridge({ build_info: buildInfo });
    ctx = (await remoteContext()).ctx;
    expect((await ask('desk.hello')).result).toMatchObject({ version: 'unknown' });
  });

  it('sends a prompt as the next turn, keeping what the user was typing', async () => {
    const turn = deferred();
    const fake = bridge({ agent_prompt: () => turn.promise });
    seed({ draft: 'half a thought', mode: 'talk' });
    expect(await ask('agent.prompt', { conversation: 'c1', text: 'run the tests' })).toEqual({
      result: { ok: true },
    });
    // The answer comes once the turn started, before it ends.
    expect(conv('c1')).toMatchObject({ status: 'busy', draft: 'half a thought' });
    const sent = fake.calls.find((c) => c.cmd === 'agent_prompt')!.args;
    expect(sent.prompt).toEqual([{ type: 'text', text: 'run the tests' }]);
    turn.resolve({ stopReason: 'end_turn' });
    await flush(20);
    expect(conv('c1').status).toBe('idle');
  });

  it('starts one conversation for a key sent twice', async () => {
    const fake = bridge();
    useConversationStore.setState({ agents: CATALOG });
    const params = { agentId: 'claude-cli', key: 'retry-key-1' };
    const [a, b] = await Promise.all([ask('agent.new', params), ask('agent.new', params)]);
    expect(a).toEqual(b);
    expect(a.result).toMatchObject({ status: 'idle', error: null });
    expect(fake.names().filter((n) => n === 'agent_start')).toHaveLength(1);
    expect(conversations().conversations).toHaveLength(1);
  });

  it('carries a Claude Code session on through Tolvar', async () => {
    const session = '0f3c2a9e-1b2c-4d5e-8f90-abcdefabcdef';
    bridge({
      agent_list: () => [...CATALOG, { id: 'tolvar', name: 'Tolvar', available: true }],
      claude_sessions: () => [],
      claude_session_transcript: () => [],
    });
    useConversationStore.setState({ agents: null });
    const { result } = (await ask('agent.carryOn', { session, through: 'tolvar' })) as {
      result: { conversation: string };
    };
    expect(result.conversation).not.toBe(session);
    expect(conv(result.conversation)).toMatchObject({
      agentId: 'tolvar',
      tolvar: { legs: [{ kind: 'claude', sessionId: session }] },
    });
  });

  it('starts a conversation with auto-approve off, whatever the active one has', async () => {
    const fake = bridge();
    seed({ autoApproveEdits: true, autoApproveCommands: true });
    const { result } = (await ask('agent.new', { agentId: 'claude-cli' })) as {
      result: { conversation: string };
    };
    const made = conv(result.conversation);
    expect(made).toMatchObject({ autoApproveEdits: false, autoApproveCommands: false });
    const start = fake.calls.filter((c) => c.cmd === 'agent_start').pop()!.args;
    expect(start).toMatchObject({ autoApproveEdits: false, autoApproveCommands: false });
  });

  it('opens a conversation with its row, turns, gates and cost', async () => {
    bridge();
    seed({
      title: 'Fix it',
      turns: [
        { id: 't1', role: 'user', at: 5, blocks: [{ kind: 'text', text: 'Please **fix** `x`' }] },
        {
          id: 't2',
          role: 'agent',
          at: 6,
          blocks: [
            { kind: 'text', text: `\`\`\`ts\nconst a = 1;\n\`\`\`\nDone ${'y'.repeat(300)}` },
            {
              kind: 'tool',
              tool: {
                id: 's1',
                title: 'Read a',
                kind: 'read',
                status: 'done',
                result: 'r'.repeat(5000),
              },
            },
            {
              kind: 'tool',
              tool: { id: 's2', title: 'hidden', kind: 'read', status: 'done', dismissed: true },
            },
          ],
        },
      ],
      pendingCommands: [
        {
          requestId: 7,
          command: 'curl x.example',
          cwd: '/w',
          risks: ['reaches the network'],
          hosts: ['x.example'],
          hostAllowance: 'x.example',
          background: false,
        },
      ],
    });
    const { result } = (await ask('agent.open', { conversation: 'c1' })) as {
      result: {
        conversation: Record<string, unknown> & { preview: { role: string; text: string } };
        turns: { blocks: Record<string, unknown>[] }[];
        gates: { commands: { choices: { verdict: string }[] }[] };
        cost: unknown;
      };
    };
    expect(result.conversation).toMatchObject({
      id: 'c1',
      title: 'Fix it',
      active: true,
      turns: 2,
      waiting: 1,
      lastAt: 6,
      cost: null,
    });
    expect(result.conversation.preview.role).toBe('agent');
    expect(result.conversation.preview.text.startsWith('const a = 1; Done yyy')).toBe(true);
    expect([...result.conversation.preview.text]).toHaveLength(161);
    const blocks = result.turns[1].blocks;
    expect(blocks).toHaveLength(2);
    expect(blocks[1]).toMatchObject({ kind: 'tool', id: 's1', toolKind: 'read', status: 'done' });
    expect(blocks[1].result).toHaveLength(4001);
    expect(result.gates.commands[0].choices.map((c: { verdict: string }) => c.verdict)).toEqual([
      'accept',
      'allow_host',
      'reject',
    ]);
    expect(result.cost).toBeNull();
  });

  it('answers a command gate with an offered verdict, anything else is a reject', async () => {
    const fake = bridge({ agent_permission_respond: () => null });
    const cmd = { cwd: '/w', risks: [], hosts: [], hostAllowance: null, background: false };
    seed({
      pendingCommands: [
        { ...cmd, requestId: 1, command: 'ls' },
        { ...cmd, requestId: 2, command: 'ls' },
        { ...cmd, requestId: 3, command: 'ls', risks: ['deletes files'] },
      ],
    });
    for (const [requestId, verdict] of [
      [1, 'allow_session'],
      [2, 'reject'],
      [3, 'allow_session'],
    ]) {
      expect(
        await ask('agent.gate', { conversation: 'c1', requestId, kind: 'command', verdict }),
      ).toEqual({ result: { ok: true } });
    }
    const outcomes = fake.calls
      .filter((c) => c.cmd === 'agent_permission_respond')
      .map((c) => c.args.outcome);
    expect(outcomes).toEqual(['allow_session', 'reject', 'reject']);
    expect(conv('c1').pendingCommands).toEqual([]);
  });

  it('applies only the policy fields given and answers them', async () => {
    bridge({ agent_set_policy: () => null });
    seed();
    expect(
      await ask('agent.policy', { conversation: 'c1', edits: true, reliance: 4, parked: true }),
    ).toEqual({
      result: { edits: true, commands: false, reliance: 4, parked: true },
    });
    expect(conv('c1')).toMatchObject({
      autoApproveEdits: true,
      reliance: 4,
      parked: true,
      mode: 'project',
    });
  });
});

describe('folders', () => {
  it('lists the loaded tree by handles, loading a truncated folder first', async () => {
    const many = Array.from({ length: LISTING_LIMIT + 3 }, (_, i) => file(`/w/big/f${i}`));
    const fake = bridge({ workspace_subtree: () => dir('/w/big', many) });
    useWorkspaceStore.setState({
      root: '/w',
      tree: dir('/w', [dir('/w/big', [], true), file('/w/a.ts')]),
    });
    const top = (await ask('tree.children')).result as Listing;
    expect(top).toMatchObject({ handle: 'd:0', path: '/w', omitted: 0 });
    expect(top.entries).toEqual([
      { handle: 'd:1', name: 'big', rel: 'big', dir: true, truncated: true },
      { handle: 'f:2', name: 'a.ts', rel: 'a.ts', dir: false, truncated: false },
    ]);
    const big = (await ask('tree.children', { dir: 'd:1' })).result as Listing;
    expect(fake.calls.find((c) => c.cmd === 'workspace_subtree')?.args).toEqual({ path: '/w/big' });
    expect(big.entries).toHaveLength(LISTING_LIMIT);
    expect(big.omitted).toBe(3);
    expect(big.entries[0]).toMatchObject({ name: 'f0', rel: 'big/f0' });
    expect((await ask('file.read', { file: big.entries[0].handle })).result).toMatchObject({
      path: '/w/big/f0',
      rel: 'big/f0',
    });
    expect(await ask('tree.children', { dir: 'f:2' })).toEqual({
      error: 'that folder is not one this desk offered',
    });
    ctx.handles.give('d', '/elsewhere');
    expect(await ask('tree.children', { dir: ctx.handles.give('d', '/elsewhere') })).toEqual({
      error: 'that folder is not in the loaded tree',
    });
  });

  it('lists, looks up and opens projects', async () => {
    const fake = bridge({
      projects_list: () => [
        { path: '/w', name: 'w', last_opened: 9 },
        { path: '/srv/Shop', name: 'Shop', last_opened: 8 },
        { path: '/srv/new', name: 'new', last_opened: 7 },
        { path: '/srv/here', name: 'here', last_opened: 6 },
        { path: '/srv/gone', name: 'gone', last_opened: 5 },
      ],
      desk_where: (a) => (a.root === '/srv/Shop' ? 'win-2' : null),
      desk_open_window: () => ({ window: 'win-3' }),
    });
    useDeskStore.setState({ me: 'win-1' });
    useWorkspaceStore.setState({ root: '/w', tree: dir('/w', []) });
    const shared = await remoteContext();
    ctx = shared.ctx;
    const { projects } = (await ask('projects.list')).result as { projects: unknown[] };
    expect(projects.slice(0, 3)).toEqual([
      { handle: 'p:0', name: 'w', path: '/w', lastOpened: 9, current: true, window: 'win-1' },
      {
        handle: 'p:1',
        name: 'Shop',
        path: '/srv/Shop',
        lastOpened: 8,
        current: false,
        window: 'win-2',
      },
      { handle: 'p:2', name: 'new', path: '/srv/new', lastOpened: 7, current: false, window: null },
    ]);
    expect((await ask('projects.lookup', { path: '/SRV/shop/' })).result).toEqual({
      handle: 'p:1',
      path: '/srv/Shop',
      name: 'Shop',
      window: 'win-2',
    });
    expect(await ask('projects.lookup', { path: '/nowhere' })).toEqual({
      error: 'unknown: that folder is not a project this desk knows',
    });
    expect((await ask('projects.open', { project: 'p:1' })).result).toEqual({
      path: '/srv/Shop',
      handle: 'p:1',
      window: 'win-2',
    });
    expect((await ask('projects.open', { project: 'p:2', where: 'new' })).result).toEqual({
      path: '/srv/new',
      handle: 'p:2',
      window: 'win-3',
    });
    expect(fake.calls.find((c) => c.cmd === 'desk_open_window')?.args).toEqual({
      path: '/srv/new',
      wait: true,
    });
    expect(await ask('projects.open', { project: 'p:77' })).toEqual({
      error: 'that project is not one this desk offered',
    });

    // Opened in this window: the handles start again with the new folder.
    fake.handlers.desk_claim = () => ({ ok: true });
    fake.handlers.workspace_open = (a) => dir(String(a.path), []);
    const opened = (await ask('projects.open', { project: 'p:3' })).result as { handle: string };
    expect(opened).toMatchObject({ path: '/srv/here', window: 'win-1' });
    expect(useWorkspaceStore.getState().root).toBe('/srv/here');
    expect(ctx.handles.resolve('p', opened.handle)).toBe('/srv/here');
    expect(ctx.handles.resolve('p', 'p:1')).toBeNull();
    fake.handlers.workspace_open = () => {
      throw 'not a folder: /srv/gone';
    };
    ctx.handles.give('p', '/srv/gone');
    expect(await ask('projects.open', { project: ctx.handles.give('p', '/srv/gone') })).toEqual({
      error: 'not a folder: /srv/gone',
    });
    shared.stop();
  });

  it('suggests where a produced file goes, by its kind and the folders there are', async () => {
    const tree = dir('/w', [
      dir('/w/docs', [dir('/w/docs/images', [file('/w/docs/images/chart.png')])]),
    ]);
    expect(await suggestedArtifactPath({ name: 'chart', mime: 'image/png' }, tree)).toBe(
      'docs/images/chart-2.png',
    );
    expect(
      await suggestedArtifactPath({ name: 'Q3 report.pdf', mime: 'application/pdf' }, tree),
    ).toBe('docs/Q3-report.pdf');
    expect(await suggestedArtifactPath({ mime: 'application/zip' }, dir('/w', []))).toBe(
      'artifacts/copilot-artifact.zip',
    );
  });
});

describe('the change stream', () => {
  it('pushes rows, gates, growing turns and ends, and every row again to a phone that comes online', async () => {
    vi.useFakeTimers();
    bridge();
    const pushed: [string, unknown][] = [];
    const to: (string | undefined)[] = [];
    const stream = startChangeStream((method, payload, device) => {
      pushed.push([method, payload]);
      to.push(device);
    });
    const methods = () => pushed.map(([m]) => m);
    seed({ turns: [{ id: 't1', role: 'agent', at: 1, blocks: [{ kind: 'text', text: 'a' }] }] });
    expect(pushed).toEqual([
      ['agent.status', { conversation: expect.objectContaining({ id: 'c1' }) }],
    ]);
    const grow = (text: string) =>
      useConversationStore.setState((s) => ({
        conversations: s.conversations.map((c) => ({
          ...c,
          turns: [{ ...c.turns[0], blocks: [{ kind: 'text' as const, text }] }],
        })),
      }));
    grow('ab');
    grow('abc');
    useConversationStore.setState({ activeId: 'other' }); // nothing a phone shows
    expect(methods()).toEqual(['agent.status']);
    await vi.advanceTimersByTimeAsync(TURN_PUSH_DELAY_MS);
    expect(pushed[1]).toEqual([
      'agent.turn',
      {
        conversation: 'c1',
        index: 0,
        turn: expect.objectContaining({ blocks: [{ kind: 'text', text: 'abc', clipped: false }] }),
      },
    ]);
    useConversationStore.setState((s) => ({
      conversations: s.conversations.map((c) => ({
        ...c,
        status: 'busy' as const,
        pendingEdits: [{ requestId: 3, path: '/w/a', oldText: '', newText: 'b', reason: 'why' }],
      })),
    }));
    expect(methods().slice(2)).toEqual(['agent.gate.pending', 'agent.status']);
    expect(pushed[2][1]).toMatchObject({
      gates: {
        edits: [
          expect.objectContaining({
            requestId: 3,
            reason: 'why',
            clipped: false,
          }),
        ],
      },
    });
    seed({ id: 'c2' });
    expect(methods().slice(4)).toEqual(['agent.status']);
    expect(to.slice(0, 5)).toEqual([undefined, undefined, undefined, undefined, undefined]);
    stream.resendTo('phone-1');
    expect(methods().slice(5)).toEqual(['agent.status', 'agent.status']);
    expect(to.slice(5)).toEqual(['phone-1', 'phone-1']);
    useConversationStore.setState((s) => ({
      conversations: s.conversations.filter((c) => c.id !== 'c2'),
    }));
    expect(pushed.at(-1)).toEqual(['agent.closed', { conversation: 'c2' }]);
    useWorkspaceStore.setState({ root: '/v' });
    expect(pushed.at(-1)).toEqual(['project.changed', { path: '/v' }]);
    stream.stop();
  });
});

describe('the phone requests listener', () => {
  it('tells the desk the page listens only after the listeners are on, and resends all to a phone that comes online', async () => {
    let listening = -1;
    const fake = bridge({
      build_info: () => ({ version: '2.0', host: 'studio' }),
      desk_listener_ready: () => {
        listening = fake.listenerCount('companion:request');
        return null;
      },
    });
    seed();
    const stop = await listenRemoteRequests();
    expect(listening).toBe(1);
    const pushes = () =>
      fake.calls.filter((c) => c.cmd === 'companion_push').map((c) => c.args.method);
    expect(pushes()).toEqual(['agent.status']);
    fake.emit('companion:state', { kind: 'peer', device: 'p1', online: false });
    expect(pushes()).toHaveLength(1);
    fake.emit('companion:state', { kind: 'peer', device: 'p1', online: true });
    expect(pushes()).toEqual(['agent.status', 'agent.status']);
    const devices = fake.calls.filter((c) => c.cmd === 'companion_push').map((c) => c.args.device);
    expect(devices).toEqual([null, 'p1']);

    // The methods load with the first request.
    fake.emit('companion:request', { device: 'p1', id: 3, method: 'desk.hello', params: {} });
    await vi.waitFor(() => expect(fake.names()).toContain('companion_respond'));
    const answer = fake.calls.find((c) => c.cmd === 'companion_respond')!.args;
    expect(answer).toMatchObject({
      device: 'p1',
      id: 3,
      error: null,
      result: { desk: 'studio', version: '2.0' },
    });

    fake.emit('hook:select-conversation', { conversation: 'c1' });
    expect(conversations().activeId).toBe('c1');
    stop();
    expect(fake.listenerCount('companion:request')).toBe(0);
  });
});
