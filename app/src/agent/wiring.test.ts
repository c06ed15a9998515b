import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { openTabs, resetStores } from '../test/stores';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { usePanelStore } from '../stores/panelStore';
import { resetPersistenceForTests } from './persistence';
import { useConversationStore } from './conversationStore';
import { useAgentLayoutStore } from './layoutStore';
import { testConversation } from './testing';
import { startAgentSide } from './wiring';
import { useProblemsStore } from '../problems/problemsStore';

// A started session and the open panel: what editor-context pushes wait for.
function sessionRunsWithPanelOpen(): void {
  const c = testConversation({
    init: {
      agent: { name: 'x', version: '', vendor: '' },
      capabilities: {},
      auth: { state: 'ok' },
    },
  });
  useConversationStore.setState({ conversations: [c] });
  useAgentLayoutStore.setState({ panelOpen: true });
}

describe('the agent side at start-up', () => {
  let stop: (() => void) | null = null;
  beforeEach(() => {
    resetStores();
    resetPersistenceForTests();
    vi.useFakeTimers();
  });
  afterEach(() => {
    stop?.();
    stop = null;
    vi.useRealTimers();
  });

  it('listens to every session event, including agents opening terminals', async () => {
    const fake = installFakeBridge({ agent_list: () => [], agent_sessions_load: () => [] });
    stop = startAgentSide();
    await flush();
    for (const event of [
      'agent:update',
      'agent:permission',
      'agent:permission-auto',
      'agent:state',
      'agent:log',
      'agent:command-output',
      'agent:terminal-open',
    ]) {
      expect(fake.listenerCount(event), event).toBe(1);
    }
    stop();
    stop = null;
    expect(fake.listenerCount('agent:update')).toBe(0);
  });

  it('folds events into the conversation of their session and follows the open folder', async () => {
    const fake = installFakeBridge({ agent_list: () => [], agent_sessions_load: () => [] });
    stop = startAgentSide();
    useWorkspaceStore.setState({ root: '/p' });
    await flush(20);
    expect(useConversationStore.getState().boundRoot).toBe('/p');
    expect(
      fake.calls.filter((c) => c.cmd === 'agent_sessions_load').map((c) => c.args.root),
    ).toEqual(['/p', '/p#closed']);
    const c = testConversation({ status: 'busy' });
    useConversationStore.setState({ conversations: [c] });
    fake.emit('agent:update', {
      sessionId: 'c1',
      update: { type: 'agent_message_delta', text: 'hi' },
    });
    fake.emit('agent:state', { sessionId: 'c1', state: 'idle', error: null });
    const after = useConversationStore.getState().conversations[0];
    expect(after.turns[0].blocks).toEqual([{ kind: 'text', text: 'hi' }]);
    expect(after.status).toBe('idle');
  });

  it("shows a command's batched output in its running step", async () => {
    const fake = installFakeBridge({ agent_list: () => [], agent_sessions_load: () => [] });
    stop = startAgentSide();
    await flush();
    const c = testConversation({
      status: 'busy',
      turns: [
        {
          id: 't1',
          role: 'agent',
          at: 1,
          blocks: [
            {
              kind: 'tool',
              tool: { id: 'x1', title: 'seq', kind: 'execute', status: 'running' },
            },
          ],
        },
      ],
    });
    useConversationStore.setState({ conversations: [c] });
    fake.emit('agent:command-output', { sessionId: 'c1', stream: 'stdout', text: '1\n2\n' });
    fake.emit('agent:command-output', { sessionId: 'c1', stream: 'stderr', text: 'oops\n' });
    const block = useConversationStore.getState().conversations[0].turns[0].blocks[0];
    expect(block.kind === 'tool' ? block.tool.output : null).toBe('1\n2\n! oops\n');
  });

  it('opens a terminal tab for a terminal an agent started', async () => {
    const fake = installFakeBridge({
      agent_list: () => [],
      agent_sessions_load: () => [],
      pty_attach: () => ({ id: 't9', cols: 80, rows: 24, buffer: '' }),
    });
    stop = startAgentSide();
    await flush();
    fake.emit('agent:terminal-open', {
      id: 't9',
      title: 'npm run dev',
      sessionId: 'c1234567890',
      command: 'npm run dev',
    });
    await flush(20);
    expect(usePanelStore.getState().tabs.map((t) => t.id)).toContain('agent-t9');
  });

  it('pushes the editor context 250 ms after the editor settles, only while a session runs and the panel is open', async () => {
    const fake = installFakeBridge({ agent_list: () => [], agent_sessions_load: () => [] });
    stop = startAgentSide();
    await flush();
    const pushes = () => fake.calls.filter((c) => c.cmd === 'agent_set_context').length;
    openTabs([{ path: '/w/a.ts' }]);
    await vi.advanceTimersByTimeAsync(300);
    expect(pushes()).toBe(0);
    sessionRunsWithPanelOpen();
    openTabs([{ path: '/w/a.ts' }, { path: '/w/b.ts' }]);
    await vi.advanceTimersByTimeAsync(200);
    openTabs([{ path: '/w/b.ts' }]);
    await vi.advanceTimersByTimeAsync(249);
    expect(pushes()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(pushes()).toBe(1);
  });

  it('does not push an editor context the agents already have', async () => {
    const fake = installFakeBridge({ agent_list: () => [], agent_sessions_load: () => [] });
    stop = startAgentSide();
    await flush();
    const pushes = () => fake.calls.filter((c) => c.cmd === 'agent_set_context');
    sessionRunsWithPanelOpen();
    openTabs([{ path: '/w/a.ts' }]);
    await vi.advanceTimersByTimeAsync(250);
    expect(pushes()).toHaveLength(1);
    // A new editor state with the same tabs: nothing new to tell.
    openTabs([{ path: '/w/a.ts' }]);
    await vi.advanceTimersByTimeAsync(250);
    expect(pushes()).toHaveLength(1);
    openTabs([{ path: '/w/b.ts' }]);
    await vi.advanceTimersByTimeAsync(250);
    expect(pushes()).toHaveLength(2);
    expect(pushes()[1].args).not.toEqual(pushes()[0].args);
  });

  it('pushes the editor context with the diagnostics 250 ms after they change', async () => {
    const fake = installFakeBridge({ agent_list: () => [], agent_sessions_load: () => [] });
    stop = startAgentSide();
    await flush();
    const pushes = () => fake.calls.filter((c) => c.cmd === 'agent_set_context');
    sessionRunsWithPanelOpen();
    useConversationStore.setState({ boundRoot: '/w' });
    useProblemsStore.getState().setDiagnostics('file:///w/a.ts', [
      {
        range: { start: { line: 2, character: 4 } },
        severity: 2,
        message: 'unused',
        source: 'ts',
      },
    ]);
    await vi.advanceTimersByTimeAsync(250);
    expect(pushes()).toHaveLength(1);
    expect((pushes()[0].args.context as { diagnostics: unknown }).diagnostics).toEqual([
      { path: 'a.ts', line: 3, column: 5, severity: 'warning', message: 'unused', source: 'ts' },
    ]);
  });

  it('pushes the editor context again when the last push of it failed', async () => {
    let fail = true;
    const fake = installFakeBridge({
      agent_list: () => [],
      agent_sessions_load: () => [],
      agent_set_context: () => {
        if (fail) throw new Error('no agent side');
        return null;
      },
    });
    stop = startAgentSide();
    await flush();
    const pushes = () => fake.calls.filter((c) => c.cmd === 'agent_set_context').length;
    sessionRunsWithPanelOpen();
    openTabs([{ path: '/w/a.ts' }]);
    await vi.advanceTimersByTimeAsync(250);
    expect(pushes()).toBe(1);
    fail = false;
    openTabs([{ path: '/w/a.ts' }]);
    await vi.advanceTimersByTimeAsync(250);
    expect(pushes()).toBe(2);
  });
});
