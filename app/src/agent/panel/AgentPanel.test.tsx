import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useEditorStore } from '../../stores/editorStore';
import { useWorkspaceStore } from '../../stores/workspaceStore';
import { flush, installFakeBridge } from '../../test/fakeBridge';
import { makeConversation } from '../conversation';
import { useConversationStore } from '../conversationStore';
import { useAgentLayoutStore } from '../layoutStore';
import type { Conversation } from '../types';
import AgentPanel from './AgentPanel';

const INIT = {
  agent: { name: 'Alpha', version: '1', vendor: '' },
  capabilities: {},
  auth: { state: 'ok' },
};

// The conversation, the kickoff, the stage and the start screen load the first time they show; the
// first of them in a run also waits for its modules to be transformed.
const FIRST_SHOW = { timeout: 5000 };

function conversation(fields: Partial<Conversation>): Conversation {
  const base = makeConversation({
    agentId: 'alpha',
    model: '',
    effort: '',
    reliance: 2,
    guardrails: {},
    autoApproveEdits: false,
    autoApproveCommands: false,
  });
  return { ...base, status: 'idle', init: INIT, ...fields };
}

beforeEach(() => {
  useConversationStore.setState({ agents: null, conversations: [], activeId: null });
  useAgentLayoutStore.setState({ panelOpen: true });
  useWorkspaceStore.setState({ root: '/w/proj' });
});

describe('agent panel', () => {
  it('starts from the kickoff, stops with Escape and offers to run the turn again', async () => {
    let finishPrompt: (value: unknown) => void = () => {};
    const bridge = installFakeBridge({
      agent_list: () => [
        { id: 'alpha', name: 'Alpha', available: true },
        { id: 'beta', name: 'Beta', available: false, description: 'not installed' },
      ],
      agent_start: () => INIT,
      agent_prompt: () => new Promise((done) => (finishPrompt = done)),
    });
    render(<AgentPanel />);
    const beta = await screen.findByRole('option', { name: 'Beta — unavailable' }, FIRST_SHOW);
    expect(beta).toBeTruthy();
    const start = screen.getByRole('button', { name: 'Start' }) as HTMLButtonElement;
    expect(start.disabled).toBe(true);

    fireEvent.change(screen.getByRole('textbox', { name: 'Message' }), {
      target: { value: 'hello there' },
    });
    expect(start.disabled).toBe(false);
    fireEvent.click(start);
    await waitFor(() => expect(bridge.names()).toContain('agent_prompt'));
    expect(bridge.calls.find((c) => c.cmd === 'agent_start')?.args.agentId).toBe('alpha');
    expect(JSON.stringify(bridge.calls.find((c) => c.cmd === 'agent_prompt')!.args)).toContain(
      'hello there',
    );
    expect(await screen.findByRole('button', { name: 'Stop' }, FIRST_SHOW)).toBeTruthy();
    expect(document.querySelector('.turn--user')!.textContent).toContain('hello there');

    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Message' }), { key: 'Escape' });
    expect(bridge.names()).toContain('agent_cancel');
    await act(async () => {
      finishPrompt({ stopReason: 'cancelled' });
      await flush();
    });
    expect(await screen.findByText('Stopped — you cancelled this turn.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Send' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Run it again' }));
    await waitFor(() =>
      expect(bridge.calls.filter((c) => c.cmd === 'agent_prompt')).toHaveLength(2),
    );
  });

  it('draws answers through the Markdown view and answers edit and command approvals', async () => {
    const bridge = installFakeBridge({
      agent_list: () => [],
      fs_stat: (args) =>
        (args.paths as string[]).map((path) => ({
          path,
          exists: true,
          size: 1,
          mtimeMs: 0,
          isDir: false,
        })),
    });
    const c = conversation({
      turns: [
        { id: 't1', role: 'user', blocks: [{ kind: 'text', text: 'fix **it**' }], at: 0 },
        {
          id: 't2',
          role: 'agent',
          blocks: [{ kind: 'text', text: 'Look at `src/a.ts:3` and [this](../../etc/x.conf).' }],
          at: 0,
        },
      ],
      pendingEdits: [
        { requestId: 7, path: 'src/a.ts', oldText: 'a', newText: 'b', reason: 'tidy' },
      ],
      pendingCommands: [
        {
          requestId: 8,
          command: 'make test',
          cwd: '/w/proj',
          risks: [],
          hosts: [],
          hostAllowance: null,
          background: false,
        },
      ],
    });
    useConversationStore.setState({ agents: [], conversations: [c], activeId: c.id });
    render(<AgentPanel />);
    await screen.findByText('Run this command?', {}, FIRST_SHOW);

    // The user's own text is shown as written, not as Markdown.
    expect(document.querySelector('.turn--user')!.textContent).toBe('fix **it**');
    fireEvent.click(screen.getByTitle('Open src/a.ts at line 3'));
    await waitFor(() => expect(useEditorStore.getState().activeFilePath).toBe('/w/proj/src/a.ts'));
    expect(bridge.calls.find((call) => call.cmd === 'fs_stat')!.args.paths).toEqual([
      '/w/proj/src/a.ts',
    ]);

    // A target that climbs out of the folder is not even asked about.
    const escaping = screen.getByTitle('Open ../../etc/x.conf');
    fireEvent.click(escaping);
    await waitFor(() =>
      expect(escaping.getAttribute('title')).toBe('../../etc/x.conf is not in this workspace'),
    );
    expect(bridge.calls.filter((call) => call.cmd === 'fs_stat')).toHaveLength(1);

    expect(screen.getByText('Run this command?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    fireEvent.click(screen.getByRole('button', { name: 'Run once' }));
    await waitFor(() =>
      expect(bridge.calls.filter((call) => call.cmd === 'agent_permission_respond')).toHaveLength(
        2,
      ),
    );
    expect(
      bridge.calls
        .filter((call) => call.cmd === 'agent_permission_respond')
        .map((call) => call.args),
    ).toEqual([
      { sessionId: c.id, requestId: 7, outcome: 'allow_once' },
      { sessionId: c.id, requestId: 8, outcome: 'allow_once' },
    ]);
    await waitFor(() => expect(document.querySelector('.approval')).toBeNull());
  });
});

describe('agent panel failed steps', () => {
  const failed = (id: string, error: string) => ({
    kind: 'tool' as const,
    tool: { id, title: `step ${id}`, kind: 'read', status: 'error', error },
  });

  it('shows what was refused, lifts it on request and removes a failed step', async () => {
    const bridge = installFakeBridge({ agent_list: () => [] });
    const c = conversation({
      turns: [
        {
          id: 't1',
          role: 'agent',
          at: 0,
          blocks: [
            failed('s1', 'path escapes the workspace root: /etc/hosts (paths must stay inside)'),
            failed('s2', 'refusing to read a secret-bearing file: .env'),
            failed('s3', 'disk full'),
          ],
        },
      ],
    });
    useConversationStore.setState({ agents: [], conversations: [c], activeId: c.id });
    render(<AgentPanel />);

    expect(
      await screen.findByText(
        'Scrivlet kept the agent inside the workspace and refused /etc/hosts.',
        {},
        FIRST_SHOW,
      ),
    ).toBeTruthy();
    expect(screen.getByText("Scrivlet's secret filter refused .env.")).toBeTruthy();
    expect(screen.getAllByTitle('Remove this failed step from the conversation')).toHaveLength(3);

    fireEvent.click(screen.getByRole('button', { name: 'Allow /etc/hosts for this conversation' }));
    await waitFor(() => expect(screen.getByText('Allowed for this conversation.')).toBeTruthy());
    expect(useConversationStore.getState().conversations[0].allowances?.outside).toEqual([
      '/etc/hosts',
    ]);
    const composer = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    expect(composer.value).toBe(
      'I allowed /etc/hosts for this conversation. Please try that again.',
    );
    expect(document.activeElement).toBe(composer);
    expect(bridge.names()).toContain('agent_allow_outside');

    fireEvent.click(screen.getAllByTitle('Remove this failed step from the conversation')[2]);
    await waitFor(() => expect(document.querySelector('[data-step="s3"]')).toBeNull());
    expect(document.querySelector('[data-step="s1"]')).toBeTruthy();
  });
});

describe('agent panel pieces', () => {
  it('offers open files at once, searches 90 ms after typing stops, and shows at most ten', async () => {
    try {
      const bridge = installFakeBridge({
        agent_list: () => [],
        search_files: () => Array.from({ length: 30 }, (_, i) => `/w/proj/src/found${i}.ts`),
      });
      useEditorStore.setState({
        panes: [
          {
            tabs: [
              { path: '/w/proj/src/open.ts', name: 'open.ts', dirty: false },
              { path: '/w/proj/src/active.ts', name: 'active.ts', dirty: false },
            ],
            activeFilePath: '/w/proj/src/active.ts',
          },
          { tabs: [], activeFilePath: null },
        ],
        activeFilePath: '/w/proj/src/active.ts',
      });
      const c = conversation({});
      useConversationStore.setState({ agents: [], conversations: [c], activeId: c.id });
      render(<AgentPanel />);
      const box = (await screen.findByRole(
        'textbox',
        { name: 'Message' },
        FIRST_SHOW,
      )) as HTMLTextAreaElement;
      vi.useFakeTimers();
      fireEvent.change(box, { target: { value: 'see @src', selectionStart: 8 } });
      const options = () => screen.queryAllByRole('option').map((o) => o.textContent);
      expect(options()).toEqual(['src/active.ts', 'src/open.ts']);
      expect(bridge.names()).not.toContain('search_files');
      await act(async () => {
        vi.advanceTimersByTime(89);
      });
      expect(bridge.names()).not.toContain('search_files');
      await act(async () => {
        vi.advanceTimersByTime(1);
        await flush();
      });
      expect(bridge.calls.find((x) => x.cmd === 'search_files')?.args).toEqual({
        query: 'src',
        limit: 30,
      });
      expect(options()).toHaveLength(10);
      expect(options().slice(0, 3)).toEqual(['src/active.ts', 'src/open.ts', 'src/found0.ts']);
      fireEvent.keyDown(box, { key: 'Enter' });
      expect(useConversationStore.getState().conversations[0].draft).toBe('see @src/active.ts ');
    } finally {
      vi.useRealTimers();
    }
  });

  it('sets the conversation column to 40 % on a double-click of the stage splitter', () => {
    installFakeBridge({ agent_list: () => [] });
    const c = conversation({ status: 'busy' });
    useConversationStore.setState({ agents: [], conversations: [c], activeId: c.id });
    useAgentLayoutStore.setState({ focusMode: true, stagePinned: true, stageSplit: 0.7 });
    render(<AgentPanel />);
    fireEvent.doubleClick(screen.getByTitle('Drag to resize · double-click to reset'));
    expect(useAgentLayoutStore.getState().stageSplit).toBe(0.4);
    useAgentLayoutStore.setState({ focusMode: false, stagePinned: null });
  });

  it('renames a conversation from its rename button, as a double-click on the name does', () => {
    installFakeBridge({ agent_list: () => [] });
    const c = conversation({ title: 'First try' });
    useConversationStore.setState({ agents: [], conversations: [c], activeId: c.id });
    useAgentLayoutStore.setState({ focusMode: true, sidebarOpen: true });
    try {
      render(<AgentPanel />);
      const rename = screen.getByRole('button', {
        name: 'Rename this conversation (double-clicking the name does the same)',
      });
      fireEvent.click(rename);
      const field = screen.getByRole('textbox', { name: 'Conversation name' });
      fireEvent.change(field, { target: { value: 'Second try' } });
      fireEvent.keyDown(field, { key: 'Enter' });
      expect(useConversationStore.getState().conversations[0].title).toBe('Second try');
    } finally {
      useAgentLayoutStore.setState({ focusMode: false, sidebarOpen: false });
    }
  });

  it('shows the files a kickoff prompt mentions, each of which can be taken out', async () => {
    installFakeBridge({ agent_list: () => [{ id: 'alpha', name: 'Alpha', available: true }] });
    render(<AgentPanel />);
    await screen.findByRole('option', { name: 'Alpha' }, FIRST_SHOW);
    const box = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: 'look at @src/a.ts please' } });
    expect(screen.getByTitle('Files sent with this message').textContent).toContain('a.ts');
    fireEvent.click(screen.getByTitle('Do not send this file'));
    expect(box.value).toBe('look at please');
  });

  it('opens the start screen with its History unfolded when asked for the closed conversations', async () => {
    installFakeBridge({ agent_list: () => [] });
    const open = conversation({ title: 'Open one' });
    const gone = conversation({ title: 'Closed one' });
    useConversationStore.setState({ agents: [], conversations: [open], closed: [gone] });
    render(<AgentPanel />);
    fireEvent.click(
      screen.getByTitle('Conversations you closed in this workspace: reopen or delete them'),
    );
    const history = (await screen.findByText('History (1)', {}, FIRST_SHOW)).closest('details')!;
    expect(history.open).toBe(true);
    act(() => useAgentLayoutStore.getState().closeStart());
    fireEvent.click(screen.getByRole('button', { name: 'New conversation' }));
    expect(screen.getByText('History (1)').closest('details')!.open).toBe(false);
    act(() => useAgentLayoutStore.getState().closeStart());
    useConversationStore.setState({ closed: [] });
  });
});
