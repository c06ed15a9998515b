import { beforeEach, describe, expect, it } from 'vitest';
import { flush, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { usePanelStore } from '../stores/panelStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { useSettingsStore } from '../settings/settingsStore';
import { useDevLogStore } from '../ipc/devlog';
import { NEW_TERMINAL_TITLE, newTerminal, openAgentTerminal } from './terminals';

describe('terminal tabs', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    resetStores();
    bridge = installFakeBridge({ pty_spawn: () => 'p1' });
  });

  it('a new terminal starts in the open folder with the shell setting and opens its tab', async () => {
    useWorkspaceStore.setState({ root: '/home/me/project' });
    useSettingsStore.setState((s) => ({ settings: { ...s.settings, shell: '/bin/zsh' } }));
    await newTerminal();
    expect(bridge.calls[0]).toEqual({
      cmd: 'pty_spawn',
      args: { cwd: '/home/me/project', shell: '/bin/zsh', cols: 80, rows: 24 },
    });
    const { tabs, activeId, panelOpen, panelMode } = usePanelStore.getState();
    expect(tabs.map((t) => t.title)).toEqual([NEW_TERMINAL_TITLE]);
    expect(activeId).toBe(tabs[0].id);
    expect(panelOpen && panelMode === 'terminal').toBe(true);

    // Closing the tab kills its session.
    usePanelStore.getState().closeTab(tabs[0].id);
    await flush();
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'pty_kill', args: { id: 'p1' } });
  });

  it('a failing spawn adds no tab', async () => {
    bridge.handlers.pty_spawn = () => {
      throw 'no terminal';
    };
    await expect(newTerminal()).rejects.toBe('no terminal');
    expect(usePanelStore.getState().tabs).toEqual([]);
  });

  it("an agent's terminal is logged and attached under its own tab id", async () => {
    bridge.handlers.pty_snapshot = () => ({ data: 'npm test\r\n', end: 10, alive: true });
    await openAgentTerminal({
      sessionId: '0123456789abcdef',
      id: 't7',
      title: 'npm test',
      command: 'npm test',
    });
    const tab = usePanelStore.getState().tabs[0];
    expect(tab.id).toBe('agent-t7');
    expect(tab.title).toBe('npm test');
    expect(useDevLogStore.getState().entries.map((e) => [e.category, e.level, e.message])).toEqual([
      ['agent', 'info', 'terminal started: npm test (01234567)'],
    ]);
  });

  it('a failure to attach is logged and opens nothing', async () => {
    delete window.__QOR__; // the subscription itself fails
    await openAgentTerminal({ sessionId: 'abcdefgh12', id: 't8', title: 'x', command: 'make' });
    expect(usePanelStore.getState().tabs).toEqual([]);
    expect(useDevLogStore.getState().entries.at(-1)?.message).toMatch(
      /^could not open the terminal for make: /,
    );
  });
});
