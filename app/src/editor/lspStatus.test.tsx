import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { openTabs, resetStores } from '../test/stores';
import { useProblemsStore } from '../problems/problemsStore';
import { usePanelStore } from '../stores/panelStore';
import { installLspFeed } from './lspFeed';
import LspStatus from './LspStatus';
import { statusView, useLspStatusStore, type LspServerStatus } from './lspStatusStore';

afterEach(() => {
  useProblemsStore.getState().clear();
  useLspStatusStore.getState().clear();
  resetStores();
});

const status = (state: string, binary = 'pyright-langserver'): LspServerStatus => ({
  languageId: 'python',
  binary,
  state,
  detail: null,
  exitCode: null,
});

describe('the lsp feed', () => {
  it('replaces each file’s diagnostics in the problems store and counts them', async () => {
    const bridge = installFakeBridge();
    const unlisten = await installLspFeed();
    const uri = 'file:///w/My%20Proj%231/x.py';
    bridge.emit('lsp:diagnostics', {
      uri,
      version: 1,
      diagnostics: [
        { range: { start: { line: 3, character: 9 } }, severity: 1, message: 'bad type' },
        { range: { start: { line: 0, character: 0 } }, severity: 2, message: 'unused' },
      ],
    });
    bridge.emit('lsp:diagnostics', {
      uri: 'file:///w/y.py',
      diagnostics: [{ severity: 1, message: 'e' }],
    });
    let s = useProblemsStore.getState();
    expect([s.errorCount, s.warningCount]).toEqual([2, 1]);
    // Matched by the decoded path, not the URI text.
    expect(s.diagsByUri[uri][0]).toMatchObject({ path: '/w/My Proj#1/x.py', line: 4, col: 10 });
    bridge.emit('lsp:diagnostics', { uri, diagnostics: [] });
    bridge.emit('lsp:diagnostics', { diagnostics: [] });
    s = useProblemsStore.getState();
    expect([s.errorCount, s.warningCount]).toEqual([1, 0]);
    unlisten();
    expect(bridge.listenerCount('lsp:diagnostics')).toBe(0);
    expect(bridge.listenerCount('lsp:status')).toBe(0);
  });

  it('keeps the last status of each language, reading absent members as null', async () => {
    const bridge = installFakeBridge();
    await installLspFeed();
    bridge.emit('lsp:status', {
      binary: 'pyright-langserver',
      languageId: 'python',
      state: 'starting',
    });
    bridge.emit('lsp:status', {
      binary: 'pyright-langserver',
      detail: 'pyright-langserver exited with code 1',
      exitCode: 1,
      languageId: 'python',
      state: 'exited',
    });
    bridge.emit('lsp:status', { state: 'ready' });
    expect(useLspStatusStore.getState().byLanguage.python).toEqual({
      languageId: 'python',
      binary: 'pyright-langserver',
      state: 'exited',
      detail: 'pyright-langserver exited with code 1',
      exitCode: 1,
    });
    bridge.emit('lsp:status', {
      binary: 'pyright-langserver',
      languageId: 'python',
      state: 'ready',
    });
    expect(useLspStatusStore.getState().byLanguage.python).toMatchObject({
      detail: null,
      exitCode: null,
    });
  });
});

describe('the status item', () => {
  it('labels, classes and explains every state', () => {
    const cases: [string, Partial<LspServerStatus>, string, string, string][] = [
      ['ready', {}, '✓ Pyright', 'ok', 'Pyright is running and answering requests.'],
      ['starting', {}, '⟳ Pyright starting', 'busy', 'Pyright is starting up.'],
      [
        'starting',
        { detail: 'waiting up to 60 s for pyright-langserver to answer initialize' },
        '⟳ Pyright starting',
        'busy',
        'Pyright is starting up: waiting up to 60 s for pyright-langserver to answer initialize.',
      ],
      [
        'exited',
        { exitCode: 1, detail: 'pyright-langserver exited with code 1' },
        '● Pyright exited (1)',
        'bad',
        'pyright-langserver exited with code 1 It is restarted on the next request.',
      ],
      [
        'exited',
        {},
        '● Pyright exited',
        'bad',
        'Pyright exited. It is restarted on the next request.',
      ],
      ['spawn_failed', {}, '● Pyright failed to start', 'bad', 'Pyright could not be started.'],
      [
        'missing',
        {},
        '● pyright-langserver not found',
        'bad',
        'pyright-langserver is not on PATH. Install it and restart the server.',
      ],
      [
        'failed',
        {},
        '● Pyright stopped',
        'bad',
        'Pyright kept exiting and is no longer restarted on its own.',
      ],
      ['failed', { detail: 'gave up' }, '● Pyright stopped', 'bad', 'gave up'],
    ];
    for (const [state, more, label, tone, detail] of cases)
      expect(statusView({ ...status(state), ...more })).toEqual({ label, tone, detail });
    expect(statusView(status('ready', 'vtsls')).label).toBe('✓ TypeScript (vtsls)');
    expect(statusView(status('ready', 'intelephense')).label).toBe('✓ Intelephense');
    expect(statusView(status('missing', 'vtsls')).label).toBe('● vtsls not found');
    expect(statusView(status('ready', 'my-server')).label).toBe('✓ my-server');
  });

  it('shows the active file’s server with a menu to restart it or open the dev log', async () => {
    const bridge = installFakeBridge();
    openTabs([{ path: '/w/x.py' }]);
    const { rerender } = render(<LspStatus />);
    expect(screen.queryByRole('button')).toBeNull();
    useLspStatusStore
      .getState()
      .apply({ binary: 'pyright-langserver', languageId: 'python', state: 'starting' });
    rerender(<LspStatus />);
    const item = screen.getByRole('button');
    expect(item.textContent).toBe('⟳ Pyright starting');
    expect(item.className).toContain('status-lsp-busy');
    expect(item.title).toBe('Pyright is starting up.');
    fireEvent.click(item);
    const menu = screen.getByRole('menu', { name: 'Language server' });
    expect(menu.textContent).toContain('Pyright is starting up.');
    expect(screen.queryByRole('menuitem', { name: /Restart/ })).toBeNull();

    useLspStatusStore
      .getState()
      .apply({ binary: 'pyright-langserver', languageId: 'python', state: 'ready' });
    rerender(<LspStatus />);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Restart pyright-langserver' }));
    await flush();
    expect(bridge.calls.find((c) => c.cmd === 'lsp_restart')?.args).toEqual({
      languageId: 'python',
    });
    expect(screen.queryByRole('menu')).toBeNull();

    fireEvent.click(screen.getByRole('button'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open Dev Log' }));
    expect(usePanelStore.getState()).toMatchObject({ panelMode: 'devlog', panelOpen: true });
  });
});
