import { afterEach, describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { openTabs, resetStores } from '../test/stores';
import { useProblemsStore } from '../problems/problemsStore';
import { installLspFeed } from './lspFeed';
import LspStatus from './LspStatus';
import { statusLabel, useLspStatusStore, type LspServerStatus } from './lspStatusStore';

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
  it('labels every state', () => {
    expect(
      ['starting', 'ready', 'exited', 'missing', 'spawn_failed', 'failed'].map((s) =>
        statusLabel(status(s)),
      ),
    ).toEqual([
      '⟳ Pyright',
      '✓ Pyright',
      '⚠ Pyright stopped',
      '✗ Pyright not installed',
      '✗ Pyright failed',
      '✗ Pyright failed',
    ]);
    expect(statusLabel(status('ready', 'vtsls'))).toBe('✓ TypeScript');
  });

  it('shows the active file’s server and restarts a failed one on click', async () => {
    const bridge = installFakeBridge();
    openTabs([{ path: '/w/x.py' }]);
    const { rerender } = render(<LspStatus />);
    expect(screen.queryByRole('button')).toBeNull();
    useLspStatusStore
      .getState()
      .apply({ binary: 'pyright-langserver', languageId: 'python', state: 'ready' });
    rerender(<LspStatus />);
    expect(screen.getByRole('button').textContent).toBe('✓ Pyright');
    screen.getByRole('button').click();
    expect(bridge.names()).not.toContain('lsp_restart');
    useLspStatusStore.getState().apply({
      binary: 'pyright-langserver',
      languageId: 'python',
      state: 'failed',
      detail: 'pyright-langserver exited 3 times in a row; not restarting again on its own',
    });
    rerender(<LspStatus />);
    screen.getByRole('button').click();
    await flush();
    expect(bridge.calls.find((c) => c.cmd === 'lsp_restart')?.args).toEqual({
      languageId: 'python',
    });
  });
});
