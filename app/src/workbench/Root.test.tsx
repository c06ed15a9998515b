import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, flush } from '../test/fakeBridge';
import { openTabs, resetStores } from '../test/stores';
import { useDevLogStore } from '../ipc/devlog';
import { useConversationStore } from '../agent/conversationStore';
import { useCopilotStore } from '../stores/copilotStore';
import { usePaletteStore } from '../palette/paletteStore';
import { usePanelStore } from '../stores/panelStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { useEditorStore } from '../stores/editorStore';
import { useLeaveWorkspaceStore } from '../explorer/folders';
import { useSettingsStore } from '../settings/settingsStore';
import { FALLBACK_SETTINGS } from '../settings/settingsRecord';
import { loadLaterSide } from './laterSide';
import { Root } from './Root';

const EVENTS_HEARD_BY_ROOT = ['window:close-requested', 'desk:settings-changed', 'qor:log'];

function desktop(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeBridge({
    settings_get: () => ({ ...FALLBACK_SETTINGS, agentFirst: false }),
    build_info: () => ({ version: '1.48.0' }),
    ...overrides,
  });
}

describe('root component', () => {
  // The runner transforms the later side's modules once here, so the waits below wait for the page.
  beforeAll(() => loadLaterSide(), 60_000);
  beforeEach(resetStores);

  it('reports the first paint, logs its start and removes every listener on unmount', async () => {
    const fake = desktop({
      startup_complete: () => {
        throw 'already reported';
      },
    });
    const { unmount } = render(<Root />);
    await waitFor(() => expect(fake.names()).toContain('startup_complete'));
    await waitFor(() =>
      expect(useDevLogStore.getState().entries.map((e) => e.message)).toContain('Scrivlet started'),
    );
    for (const event of EVENTS_HEARD_BY_ROOT) expect(fake.listenerCount(event)).toBe(1);
    expect(fake.names().filter((n) => n === 'diag_mark')).toHaveLength(2);

    unmount();
    for (const event of EVENTS_HEARD_BY_ROOT) expect(fake.listenerCount(event)).toBe(0);
  });

  it('hears shortcuts from the first frame and brings the agent side in after the first paint', async () => {
    let agentListenersAtFirstPaint = -1;
    const fake = desktop({
      startup_complete: () => {
        agentListenersAtFirstPaint = fake.listenerCount('agent:update');
        return 1;
      },
    });
    const { unmount } = render(<Root />);
    fireEvent.keyDown(window, { key: 'P', ctrlKey: true, shiftKey: true });
    expect(usePaletteStore.getState().open).toBe(true);

    await waitFor(() => expect(fake.listenerCount('agent:update')).toBe(1));
    expect(agentListenersAtFirstPaint).toBe(0);
    expect(fake.listenerCount('companion:request')).toBe(1);
    unmount();
    expect(fake.listenerCount('agent:update')).toBe(0);
    expect(fake.listenerCount('companion:request')).toBe(0);
  });

  it('sends the derived window title whenever it changes', async () => {
    const fake = desktop();
    render(<Root />);
    act(() => useWorkspaceStore.setState({ root: '/home/me/proj' }));
    // The conversations' counts reach the frame once the agent side is in, after the first paint.
    await waitFor(() => expect(fake.listenerCount('agent:update')).toBe(1));
    act(() => useConversationStore.setState({ working: 1 }));
    act(() => useConversationStore.setState({ waiting: 1 }));
    const titles = fake.calls.filter((c) => c.cmd === 'window_set_title').map((c) => c.args.title);
    expect(titles).toEqual([
      'Scrivlet',
      'proj — Scrivlet',
      'proj — Scrivlet · agent working',
      'proj — Scrivlet · agent needs you',
    ]);
    expect(screen.getByText('proj — Scrivlet · agent needs you')).toBeTruthy();
  });

  it('runs the close handshake from the event: dialog with unsaved files, Cancel keeps the window', async () => {
    const fake = desktop();
    render(<Root />);
    await waitFor(() => expect(fake.listenerCount('window:close-requested')).toBe(1));
    openTabs([{ path: '/w/a.ts', dirty: true }]);

    await act(async () => {
      fake.emit('window:close-requested', null);
      await flush();
    });
    expect(screen.getByText('Close Scrivlet?')).toBeTruthy();
    expect(screen.getByText('You have 1 unsaved file.')).toBeTruthy();
    expect(document.activeElement?.textContent).toBe('Save All & Close');
    expect(useCopilotStore.getState().overlays).toContain('close-dialog');

    fireEvent.click(screen.getByText('Cancel'));
    expect(screen.queryByText('Close Scrivlet?')).toBeNull();
    expect(useCopilotStore.getState().overlays).not.toContain('close-dialog');
    expect(fake.names()).toContain('window_close_ack');
    expect(fake.names()).not.toContain('window_force_close');
  });

  it('reloads the settings when another window changed them', async () => {
    let fontSize = 14;
    const fake = desktop({ settings_get: () => ({ ...FALLBACK_SETTINGS, fontSize }) });
    render(<Root />);
    await waitFor(() => expect(fake.listenerCount('desk:settings-changed')).toBe(1));
    fontSize = 20;
    await act(async () => {
      fake.emit('desk:settings-changed');
      await flush();
    });
    expect(useSettingsStore.getState().settings.fontSize).toBe(20);
  });
});

describe('workbench layout', () => {
  beforeEach(resetStores);

  it('the Terminal button toggles the bottom panel', async () => {
    desktop();
    const { container } = render(<Root />);
    const panel = () => container.querySelector('.terminal-panel')!;
    expect(panel().classList.contains('closed')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Terminal' }));
    expect(panel().classList.contains('closed')).toBe(false);
    expect((panel() as HTMLElement).style.height).toBe('220px');
    fireEvent.click(screen.getByRole('button', { name: 'Terminal' }));
    expect(panel().classList.contains('closed')).toBe(true);
  });

  it('the Dev Log tab follows the devLog setting', async () => {
    desktop({ settings_get: () => ({ ...FALLBACK_SETTINGS, devLog: false }) });
    render(<Root />);
    act(() => usePanelStore.setState({ panelOpen: true }));
    await waitFor(() => expect(useSettingsStore.getState().loaded).toBe(true));
    expect(screen.queryByRole('tab', { name: 'Dev Log' })).toBeNull();
    act(() => useSettingsStore.setState({ settings: { ...FALLBACK_SETTINGS, devLog: true } }));
    expect(screen.getByRole('tab', { name: 'Dev Log' })).toBeTruthy();
  });

  it('agent focus mode makes the explorer and editors inert and sets the layout classes', async () => {
    desktop();
    const { container } = render(<Root />);
    useWorkspaceStore.setState({ root: '/w' });
    const input = document.createElement('input');
    container.querySelector('.editor-area')!.appendChild(input);
    input.focus();

    fireEvent.click(screen.getByRole('button', { name: 'Agent' }));
    const workbench = container.querySelector('.workbench')!;
    expect([...workbench.classList]).toEqual(
      expect.arrayContaining(['workbench', 'workbench--agent', 'workbench--agent-focus']),
    );
    expect(container.querySelector('.explorer-column')!.hasAttribute('inert')).toBe(true);
    expect(container.querySelector('.editor-area')!.hasAttribute('inert')).toBe(true);
    expect(document.activeElement).not.toBe(input);

    fireEvent.click(screen.getByRole('button', { name: 'Explorer' }));
    expect(container.querySelector('.editor-area')!.hasAttribute('inert')).toBe(false);
  });

  it.each([
    ['Close Folder', 'Close w?', () => useLeaveWorkspaceStore.getState().begin('close')],
    [
      'Close Active Editor',
      'Save changes to a.ts?',
      () => useEditorStore.getState().requestClose('/w/a.ts'),
    ],
  ])(
    '%s with an unsaved file in agent focus mode asks in a dialog that takes the focus and answers',
    async (_what, title, ask) => {
      desktop();
      const { container } = render(<Root />);
      act(() => useWorkspaceStore.setState({ root: '/w', tree: null }));
      openTabs([{ path: '/w/a.ts', dirty: true }]);
      fireEvent.click(screen.getByRole('button', { name: 'Agent' }));
      expect(container.querySelector('.editor-area')!.hasAttribute('inert')).toBe(true);
      await act(async () => void (await ask()));
      const dialog = await screen.findByRole('alertdialog', { name: title });
      expect(dialog.closest('[inert]')).toBeNull();
      expect(dialog.contains(document.activeElement)).toBe(true);
      expect(useCopilotStore.getState().overlays.length).toBe(1);
      fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      expect(screen.queryByRole('alertdialog')).toBeNull();
      expect(useCopilotStore.getState().overlays).toEqual([]);
    },
  );

  it('an open overlay parks the Copilot pane until the last overlay closes', async () => {
    desktop();
    render(<Root />);
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    expect(useCopilotStore.getState().overlays.sort()).toEqual(['search', 'settings']);
    fireEvent.click(screen.getByRole('button', { name: 'Close Settings' }));
    expect(useCopilotStore.getState().overlays).toEqual(['search']);
    fireEvent.keyDown(screen.getByRole('dialog', { name: 'Search' }), { key: 'Escape' });
    expect(useCopilotStore.getState().overlays).toEqual([]);
  });

  it('the status bar shows the workspace, the active language and the version', async () => {
    desktop();
    render(<Root />);
    expect(screen.getByText('No workspace')).toBeTruthy();
    act(() => useWorkspaceStore.setState({ root: '/home/me/proj' }));
    openTabs([{ path: '/home/me/proj/main.rs' }]);
    expect(await screen.findByText('v1.48.0')).toBeTruthy();
    expect(screen.getByText('⌂ proj')).toBeTruthy();
    expect(screen.getByText('Rust')).toBeTruthy();
    expect(screen.getByText('◧ Agent mode')).toBeTruthy();
  });
});
