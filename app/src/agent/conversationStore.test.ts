import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../test/fakeBridge';
import { useCloseStore } from '../workbench/closeStore';
import { RESTORED_NOTE } from './conversation';
import { useConversationStore } from './conversationStore';
import { newConversation } from './sessions';
import { applyUpdate } from './sessionEvents';
import {
  bridge,
  conv,
  conversations,
  deferred,
  logs,
  resetAgentSide,
  seed,
} from './sessionTesting';
import type { Turn } from './types';

beforeEach(resetAgentSide);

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
    useConversationStore.setState({ boundRoot: null });
    await conversations().bindWorkspace('/p');
    expect(conversations().conversations.map((c) => [c.id, c.status, c.note])).toEqual([
      ['a', 'dormant', RESTORED_NOTE],
      ['b', 'dormant', RESTORED_NOTE],
    ]);
    expect(conversations().closed.map((c) => c.id)).toEqual(['new', 'old']);
    expect(conversations().activeId).toBe('b');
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
    useConversationStore.setState({ boundRoot: null });
    await conversations().bindWorkspace('/p');
    seed({ id: 'x' });
    await vi.advanceTimersByTimeAsync(1000);
    order.length = 0;
    conversations().closeConversation('x');
    await vi.advanceTimersByTimeAsync(0);
    await flush(20);
    expect(order).toEqual(['/p#closed', '/p']);
    order.length = 0;
    conversations().reopenConversation('x');
    await vi.advanceTimersByTimeAsync(0);
    await flush(20);
    expect(order).toEqual(['/p', '/p#closed']);
    expect(conv('x').note).toBe('Reopened. Send a message to pick it up where it left off.');
  });

  it('closing the window waits for a running write and writes the last change', async () => {
    const write = deferred<null>();
    const fake = bridge({ agent_sessions_patch: () => write.promise });
    useConversationStore.setState({ boundRoot: null });
    await conversations().bindWorkspace('/p');
    seed({ id: 'x' });
    await vi.advanceTimersByTimeAsync(800);
    // A write runs; the last turn arrives while it runs and the window is asked to close.
    applyUpdate('x', { type: 'agent_message_delta', text: 'last words' });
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
    useConversationStore.setState({ boundRoot: null });
    await conversations().bindWorkspace('/p');
    expect(conversations().hydrating).toBe(false);
    expect(logs()).toContain('could not load saved conversations: the store is locked');
    seed({ id: 'x' });
    conversations().closeConversation('x');
    await vi.advanceTimersByTimeAsync(6000);
    await useCloseStore.getState().request();
    expect(fake.names()).not.toContain('agent_sessions_patch');
    // The next folder saves as usual.
    fake.handlers.agent_sessions_load = () => [];
    await conversations().bindWorkspace('/q');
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
    useConversationStore.setState({ boundRoot: null });
    const binding = conversations().bindWorkspace('/p');
    await flush(5);
    const id = await newConversation({ agentId: 'claude-cli' });
    load.resolve([stored('old')]);
    await binding;
    expect(conversations().conversations.map((c) => c.id)).toEqual(['old', id]);
    expect(conversations().activeId).toBe(id);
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
    useConversationStore.setState({ boundRoot: null });
    const one = conversations().bindWorkspace('/one');
    await flush(5);
    await conversations().bindWorkspace('/two');
    first.resolve([stored('late')]);
    await one;
    expect(conversations().conversations.map((c) => c.id)).toEqual(['t']);
    expect(conversations().boundRoot).toBe('/two');
  });
});

describe('renaming', () => {
  it.each([
    ['a Claude Code conversation', 'claude-cli', undefined, ['c1']],
    [
      'a Tolvar conversation, through its Claude Code legs',
      'tolvar',
      [
        { kind: 'claude', agentId: 'claude-cli', sessionId: 'leg-1' },
        { kind: 'osprine', agentId: 'osprine', sessionId: 'leg-2' },
      ],
      ['leg-1'],
    ],
    ['an Osprine conversation', 'osprine', undefined, []],
  ])('names %s in Claude Code too', async (_, agentId, legs, named) => {
    const fake = bridge({ claude_session_title: () => null });
    seed({ id: 'c1', agentId, ...(legs ? { tolvar: { legs } } : {}) });
    conversations().renameConversation('c1', '  The   cache ');
    expect(conv('c1').title).toBe('The cache');
    const titled = fake.calls.filter((c) => c.cmd === 'claude_session_title').map((c) => c.args);
    expect(titled).toEqual(named.map((id) => ({ root: '/w', id, title: 'The cache' })));
  });
});
