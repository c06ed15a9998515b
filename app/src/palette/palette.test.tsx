import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import CommandPalette from './CommandPalette';
import { namedCommands, paletteCommands, readQuery } from './commands';
import { usePaletteStore } from './paletteStore';
import { registerScratchSource } from './scratchEntries';
import { registerPaletteAction } from './laterActions';
import { useDevLogStore } from '../ipc/devlog';
import { useEditorStore } from '../stores/editorStore';
import { usePanelStore } from '../stores/panelStore';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { openTabs, resetStores } from '../test/stores';

afterEach(() => {
  registerScratchSource(null);
  resetStores();
});

const labels = (text: string) => {
  const q = readQuery(text, paletteCommands());
  return q.kind === 'commands' ? q.commands.map((c) => c.label) : q;
};
const log = () =>
  useDevLogStore.getState().entries.map((e) => `${e.category} ${e.level} ${e.message}`);

describe('palette queries', () => {
  it('lists the 34 commands in order', () => {
    const all = namedCommands();
    expect(all).toHaveLength(34);
    expect(all[0].id).toBe('workspace.open');
    expect(all[33].id).toBe('app.checkUpdates');
    expect(all.find((c) => c.id === 'help.about')!.label).toBe('Help: About Scrivlet');
    expect(new Set(all.map((c) => c.id)).size).toBe(34);
  });

  it('shows each command with its shortcut label, in order', () => {
    usePaletteStore.getState().openPalette();
    render(<CommandPalette />);
    const ids = namedCommands().map((c) => c.id);
    const rows = screen
      .getAllByRole('option')
      .map((o, i) => [
        ids[i],
        o.querySelector('.palette-label')?.textContent,
        o.querySelector('kbd')?.textContent ?? '',
      ]);
    expect(rows).toEqual([
      ['workspace.open', 'Open Folder...', 'Ctrl+O'],
      ['window.new', 'New Window', 'Ctrl+Shift+N'],
      ['workspace.close', 'Close Folder', ''],
      ['go.file', 'Go to File...', 'Ctrl+G'],
      ['go.search', 'Search in Workspace', 'Ctrl+Shift+F'],
      ['view.terminal', 'View: Toggle Terminal', 'Ctrl+`'],
      ['view.problems', 'View: Problems Panel', 'Ctrl+Shift+M'],
      ['view.vcs', 'View: Source Control', 'Ctrl+Shift+G'],
      ['git.toggleBlame', 'Git: Toggle Blame', ''],
      ['view.debug', 'View: Run & Debug', 'F5'],
      ['view.settings', 'Preferences: Open Settings', 'Ctrl+,'],
      ['editor.splitEditor', 'View: Split Editor', 'Ctrl+\\'],
      ['editor.closeSplit', 'View: Close Split', ''],
      ['file.newScratch', 'File: New Scratch File', 'Ctrl+N'],
      ['file.saveAs', 'File: Save As...', 'Ctrl+Shift+S'],
      ['editor.saveAll', 'File: Save All', ''],
      ['editor.wordWrap', 'View: Toggle Word Wrap', ''],
      ['editor.closeActive', 'File: Close Active Editor', ''],
      ['terminal.new', 'Terminal: New Terminal', ''],
      ['copilot.open', 'Copilot: Open Panel', ''],
      ['copilot.close', 'Copilot: Close', ''],
      ['copilot.send', 'Copilot: Send File or Selection...', ''],
      ['copilot.diagnostics', 'Copilot: Diagnostics', ''],
      ['diag.capture', 'Diagnostics: Capture a Report Now', ''],
      ['diag.reveal', 'Diagnostics: Show the Reports Folder', ''],
      ['diag.restart.diagnose', 'Diagnostics: Restart This Window with Diagnostics', ''],
      ['diag.restart.safe', 'Diagnostics: Restart This Window in Safe Mode', ''],
      ['mirror.setup', 'Mirror: Set Up Copying This Project to OneDrive...', ''],
      ['mirror.status', 'Mirror: Show Status and What Was Held Back', ''],
      ['mirror.refresh', 'Mirror: Refresh Now', ''],
      ['mirror.pull', 'Mirror: Pull From Mirror... (shows a diff first)', ''],
      ['help.about', 'Help: About Scrivlet', ''],
      ['help.whatsNew', "Help: What's New", ''],
      ['app.checkUpdates', 'Help: Check for Updates', ''],
    ]);
  });

  it.each([
    [':0', { kind: 'lineHint' }],
    [':abc', { kind: 'lineHint' }],
    [':', { kind: 'lineHint' }],
    [':-3', { kind: 'lineHint' }],
    [':42', { kind: 'line', line: 42 }],
    ['split ed', ['View: Split Editor']],
    ['SAVE', ['File: Save As...', 'File: Save All']],
    ['  close   split ', ['View: Close Split']],
    ['no such thing', []],
  ])('%s', (text, expected) => {
    expect(labels(text)).toEqual(expected);
  });

  it('ends the list with a reopen entry per closed scratch buffer, newest first', () => {
    registerScratchSource({
      buffers: () => [
        { id: 'old', name: 'notes.md', updatedAt: 1 },
        { id: 'open', name: 'shown', updatedAt: 9 },
        { id: 'new', name: 'todo', updatedAt: 5 },
      ],
      reopen: () => undefined,
    });
    openTabs([{ path: 'scratch://open', scratch: true }]);
    const all = paletteCommands();
    expect(all.slice(34).map((c) => [c.id, c.label])).toEqual([
      ['scratch.reopen.new', 'Scratch: Reopen todo'],
      ['scratch.reopen.old', 'Scratch: Reopen notes.md'],
    ]);
    expect(labels('reopen')).toEqual(['Scratch: Reopen todo', 'Scratch: Reopen notes.md']);
  });
});

describe('command palette', () => {
  const open = () => {
    usePaletteStore.getState().openPalette();
    render(<CommandPalette />);
    return screen.getByRole('combobox', { name: 'Command' });
  };

  it('filters, moves the highlight and runs the entry on Enter', () => {
    const input = open();
    expect(document.activeElement).toBe(input);
    expect(screen.getAllByRole('option')).toHaveLength(34);
    fireEvent.change(input, { target: { value: 'view' } });
    const options = () => screen.getAllByRole('option');
    expect(options()[0].getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(options()[1].textContent).toContain('View: Problems Panel');
    expect(options()[1].getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(usePaletteStore.getState().open).toBe(false);
    expect(usePanelStore.getState()).toMatchObject({ panelOpen: true, panelMode: 'problems' });
    expect(log()).toContain('cmd info Command: View: Problems Panel');
  });

  it('jumps to a line and shows the hint or no match', () => {
    const input = open();
    fireEvent.change(input, { target: { value: ':abc' } });
    expect(screen.getByText(':N').tagName).toBe('CODE');
    fireEvent.change(input, { target: { value: 'zzz' } });
    expect(screen.getByText('No commands match')).toBeTruthy();
    fireEvent.change(input, { target: { value: ':42' } });
    fireEvent.click(screen.getByRole('option', { name: 'Go to Line 42' }));
    expect(useEditorStore.getState().pendingGoToLine).toEqual({ line: 42, path: null });
    expect(log()).toContain('cmd info Go to line 42');
  });

  it('closes on Escape', () => {
    const input = open();
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(usePaletteStore.getState().open).toBe(false);
  });

  it('says when an action of a missing feature fails', async () => {
    installFakeBridge({
      diag_capture: () => {
        throw 'The command `diag_capture` is not available yet.';
      },
    });
    const byId = (id: string) => namedCommands().find((c) => c.id === id)!;
    await byId('diag.capture').action();
    await byId('mirror.setup').action();
    await flush();
    expect(log()).toEqual([
      'app error report failed: The command `diag_capture` is not available yet.',
      'app error Mirror: Set Up Copying This Project to OneDrive...: this action is not available yet.',
    ]);
    let ran = false;
    registerPaletteAction('mirror.setup', () => void (ran = true));
    await byId('mirror.setup').action();
    registerPaletteAction('mirror.setup', null);
    expect(ran).toBe(true);
  });

  it('reports a saved report with its path', async () => {
    installFakeBridge({ diag_capture: () => ({ report: '/r/stall-1/report.txt' }) });
    await namedCommands()
      .find((c) => c.id === 'diag.capture')!
      .action();
    expect(log()).toEqual(['app info report saved: /r/stall-1/report.txt']);
  });
});
