import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { EditorView } from '@codemirror/view';
import { undo } from '@codemirror/commands';
import { flush, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useEditorStore } from '../stores/editorStore';
import { useSettingsStore } from '../settings/settingsStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { renameEntry } from '../explorer/fileOps';
import CodeEditor from './CodeEditor';

const disk: Record<string, string> = {
  '/w/a.ts': 'const a = 1;\n',
  '/w/b.md': '# B\n',
  '/w/c.ts': 'const c = 1;\n',
  '/w/src/d.ts': 'const d = 1;\n',
  '/w/src/deep/e.md': '# E\n',
  '/w/srcx.ts': 'const x = 1;\n',
};
let fake: FakeBridge;

// jsdom does no layout; the editor measures text ranges, which then simply have no size.
const emptyRects = {
  length: 0,
  item: () => null,
  [Symbol.iterator]: [][Symbol.iterator],
} as unknown as DOMRectList;
Range.prototype.getClientRects ??= () => emptyRects;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

function view(): EditorView {
  const dom = document.querySelector<HTMLElement>('.cm-editor');
  const found = dom && EditorView.findFromDOM(dom);
  if (!found) throw new Error('no editor view');
  return found;
}

async function show(path: string) {
  await act(async () => {
    useEditorStore.getState().requestOpen(path, 0);
    await flush(10);
  });
}

function type(text: string) {
  act(() => view().dispatch({ changes: { from: view().state.doc.length, insert: text } }));
}

const dirty = (path: string) =>
  useEditorStore.getState().panes[0].tabs.find((t) => t.path === path)?.dirty;

beforeEach(() => {
  resetStores();
  fake = installFakeBridge({ fs_read: ({ path }) => disk[path as string] });
  render(<CodeEditor pane={0} />);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the code editor', () => {
  it('keeps why a file could not be opened, for the pane to show in its place', async () => {
    const tooLarge =
      'The file is too large to open (90000000 bytes, more than the 67108864 a read takes).';
    fake.handlers.fs_read = () => {
      throw tooLarge;
    };
    await show('/w/huge.log');
    expect(useEditorStore.getState().openFailures['/w/huge.log']).toBe(tooLarge);
    fake.handlers.fs_read = ({ path }) => disk[path as string];
    await show('/w/a.ts');
    expect(useEditorStore.getState().openFailures['/w/a.ts']).toBeUndefined();
  });

  it('is dirty after typing and clean again once undo returns to the saved text', async () => {
    await show('/w/a.ts');
    expect(view().state.doc.toString()).toBe(disk['/w/a.ts']);
    type('x');
    expect(dirty('/w/a.ts')).toBe(true);
    expect(useEditorStore.getState().liveContents['/w/a.ts']).toBe('const a = 1;\nx');
    act(() => void undo(view()));
    expect(dirty('/w/a.ts')).toBe(false);
  });

  it("keeps each file's text and history across tab switches without reading it again", async () => {
    await show('/w/a.ts');
    type('edit');
    await show('/w/b.md');
    await show('/w/a.ts');
    expect(view().state.doc.toString()).toBe('const a = 1;\nedit');
    expect(fake.calls.filter((c) => c.cmd === 'fs_read')).toHaveLength(2);
    act(() => void undo(view()));
    expect(view().state.doc.toString()).toBe(disk['/w/a.ts']);
  });

  it("shows the cursor of the file switched to in the status bar, not the last one's", async () => {
    const cursor = () => useEditorStore.getState().cursor;
    await show('/w/a.ts');
    act(() => view().dispatch({ selection: { anchor: 4 } }));
    expect(cursor()).toEqual({ line: 1, column: 5 });
    await show('/w/b.md');
    expect(cursor()).toEqual({ line: 1, column: 1 });
    act(() => view().dispatch({ selection: { anchor: 4 } }));
    expect(cursor()).toEqual({ line: 2, column: 1 });
    await show('/w/a.ts');
    expect(cursor()).toEqual({ line: 1, column: 5 });
  });

  it('auto-saves the shown file after a second, but not once the user switched away', async () => {
    useSettingsStore.setState((s) => ({
      settings: { ...s.settings, autoSave: true, formatOnSave: false },
    }));
    await show('/w/a.ts');
    vi.useFakeTimers();
    type('1');
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(fake.calls.filter((c) => c.cmd === 'fs_write')).toEqual([
      { cmd: 'fs_write', args: { path: '/w/a.ts', content: 'const a = 1;\n1' } },
    ]);
    type('2');
    vi.useRealTimers();
    await show('/w/b.md');
    vi.useFakeTimers();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1500)));
    expect(fake.calls.filter((c) => c.cmd === 'fs_write')).toHaveLength(1);
  });

  it('saves the unformatted text when the formatter fails', async () => {
    useSettingsStore.setState((s) => ({ settings: { ...s.settings, formatOnSave: true } }));
    fake.handlers.lsp_format = () => {
      throw 'no server';
    };
    await show('/w/a.ts');
    type('y');
    await act(async () => {
      view().contentDOM.dispatchEvent(
        new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }),
      );
      await flush(10);
    });
    expect(fake.names()).toContain('lsp_format');
    expect(fake.calls).toContainEqual({
      cmd: 'fs_write',
      args: { path: '/w/a.ts', content: 'const a = 1;\ny' },
    });
    expect(dirty('/w/a.ts')).toBe(false);
  });

  it('goes to a requested line, taking the focus unless the request leaves it where it is', async () => {
    await show('/w/b.md');
    const composer = document.body.appendChild(document.createElement('textarea'));
    for (const [focus, inEditor] of [
      [false, false],
      [true, true],
    ] as const) {
      composer.focus();
      act(() => useEditorStore.getState().goToLine(2, '/w/b.md', focus));
      expect(view().state.selection.main.head).toBe(view().state.doc.line(2).from);
      expect(view().hasFocus).toBe(inEditor);
    }
    composer.remove();
  });

  it('keeps unsaved edits, undo history and selection of a file renamed in the explorer', async () => {
    fake.handlers.workspace_refresh = () => ({ name: 'w', path: '/w', is_dir: true, children: [] });
    useWorkspaceStore.setState({ root: '/w' });
    await show('/w/a.ts');
    type('edit');
    act(() => view().dispatch({ selection: { anchor: 2, head: 5 } }));
    await act(async () => {
      await renameEntry('/w/a.ts', 'renamed.ts');
      await flush(10);
    });
    const state = useEditorStore.getState();
    expect(state.panes[0].tabs).toMatchObject([{ path: '/w/renamed.ts', dirty: true }]);
    expect(state.liveContents['/w/renamed.ts']).toBe('const a = 1;\nedit');
    expect(view().state.doc.toString()).toBe('const a = 1;\nedit');
    expect(view().state.selection.main).toMatchObject({ anchor: 2, head: 5 });
    expect(fake.calls.filter((c) => c.cmd === 'fs_read')).toHaveLength(1);
    act(() => void undo(view()));
    expect(view().state.doc.toString()).toBe(disk['/w/a.ts']);
    expect(dirty('/w/renamed.ts')).toBe(false);
  });

  it('moves the open files of a renamed folder, unsaved edits and all, and no others', async () => {
    fake.handlers.workspace_refresh = () => ({ name: 'w', path: '/w', is_dir: true, children: [] });
    useWorkspaceStore.setState({ root: '/w' });
    for (const path of ['/w/src/deep/e.md', '/w/srcx.ts', '/w/src/d.ts']) await show(path);
    type('edit');
    await act(async () => {
      await renameEntry('/w/src', 'lib');
      await flush(10);
    });
    const state = useEditorStore.getState();
    expect(state.panes[0].tabs).toMatchObject([
      { path: '/w/lib/deep/e.md', name: 'e.md', dirty: false },
      { path: '/w/srcx.ts', dirty: false },
      { path: '/w/lib/d.ts', dirty: true },
    ]);
    expect(state.panes[0].activeFilePath).toBe('/w/lib/d.ts');
    expect(state.liveContents).toEqual({ '/w/lib/d.ts': 'const d = 1;\nedit' });
    expect(state.savedContents['/w/lib/deep/e.md']).toBe('# E\n');
    expect(view().state.doc.toString()).toBe('const d = 1;\nedit');
    expect(fake.calls.filter((c) => c.cmd === 'fs_read')).toHaveLength(3);
    act(() => void undo(view()));
    expect(dirty('/w/lib/d.ts')).toBe(false);
  });

  it('reload rebuilds the buffer from the new saved text and marks it clean', async () => {
    await show('/w/a.ts');
    await act(async () => {
      useEditorStore.getState().triggerReload('/w/a.ts', 'const a = 2;\n');
      await flush();
    });
    expect(view().state.doc.toString()).toBe('const a = 2;\n');
    expect(useEditorStore.getState().pendingReload).toBeNull();
    expect(dirty('/w/a.ts')).toBe(false);
  });
});

describe('a reload of a file open in a background tab', () => {
  it('replaces its unsaved text, so showing and saving it keep the reloaded text', async () => {
    await show('/w/a.ts');
    type('x');
    await show('/w/c.ts');
    expect(dirty('/w/a.ts')).toBe(true);
    await act(async () => {
      useEditorStore.getState().triggerReload('/w/a.ts', 'const renamed = 1;\nx');
      await flush();
    });
    expect(dirty('/w/a.ts')).toBe(false);
    expect(useEditorStore.getState().liveContents['/w/a.ts']).toBeUndefined();
    await show('/w/a.ts');
    expect(view().state.doc.toString()).toBe('const renamed = 1;\nx');
  });

  it('tells the language server of the new text under a newer version', async () => {
    useSettingsStore.setState((s) => ({ settings: { ...s.settings, autoSave: false } }));
    await show('/w/a.ts');
    type('x');
    await show('/w/c.ts');
    await act(async () => {
      useEditorStore.getState().triggerReload('/w/a.ts', 'const a = 2;\n');
      await flush();
    });
    const changes = fake.calls.filter(
      (c) => c.cmd === 'lsp_did_change' || c.cmd === 'lsp_did_open',
    );
    expect(changes.map((c) => [c.cmd, c.args])).toEqual([
      ['lsp_did_open', { path: '/w/a.ts', content: disk['/w/a.ts'], version: 1 }],
      ['lsp_did_open', { path: '/w/c.ts', content: disk['/w/c.ts'], version: 1 }],
      ['lsp_did_change', { path: '/w/a.ts', content: 'const a = 2;\n', version: 3 }],
    ]);
    // Showing it again opens nothing anew.
    await show('/w/a.ts');
    expect(fake.calls.filter((c) => c.cmd === 'lsp_did_open')).toHaveLength(2);
  });
});

describe('what the editor keeps in step with its documents', () => {
  const lspCalls = () =>
    fake.calls.filter((c) => c.cmd.startsWith('lsp_did_')).map((c) => [c.cmd, c.args]);
  const pressSave = () =>
    act(async () => {
      view().contentDOM.dispatchEvent(
        new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }),
      );
      await flush(10);
    });

  it('tells the language server of opening, of typing once it pauses, of a save and of closing', async () => {
    useSettingsStore.setState((s) => ({
      settings: { ...s.settings, autoSave: false, formatOnSave: false },
    }));
    await show('/w/b.md');
    await show('/w/a.ts');
    expect(lspCalls()).toEqual([
      ['lsp_did_open', { path: '/w/a.ts', content: disk['/w/a.ts'], version: 1 }],
    ]);
    vi.useFakeTimers();
    type('x');
    type('y');
    await act(async () => void (await vi.advanceTimersByTimeAsync(299)));
    expect(lspCalls()).toHaveLength(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(lspCalls()[1]).toEqual([
      'lsp_did_change',
      { path: '/w/a.ts', content: 'const a = 1;\nxy', version: 3 },
    ]);
    vi.useRealTimers();
    type('z');
    await pressSave();
    // The save tells the server at once, with the version the typing reached, and only once.
    expect(lspCalls().slice(2)).toEqual([
      ['lsp_did_change', { path: '/w/a.ts', content: 'const a = 1;\nxyz', version: 4 }],
    ]);
    await act(async () => {
      useEditorStore.getState().closeInAllPanes('/w/a.ts');
      await flush();
    });
    expect(lspCalls().slice(3)).toEqual([['lsp_did_close', { path: '/w/a.ts' }]]);
  });

  it('closes the old path at the language server when an open file moves with its folder', async () => {
    fake.handlers.workspace_refresh = () => ({ name: 'w', path: '/w', is_dir: true, children: [] });
    useWorkspaceStore.setState({ root: '/w' });
    await show('/w/src/d.ts');
    await act(async () => {
      await renameEntry('/w/src', 'lib');
      await flush(10);
    });
    expect(lspCalls().slice(1)).toEqual([
      ['lsp_did_close', { path: '/w/src/d.ts' }],
      ['lsp_did_open', { path: '/w/lib/d.ts', content: 'const d = 1;\n', version: 1 }],
    ]);
  });

  it('keeps the pending change of one file when another is edited before it was sent', async () => {
    useSettingsStore.setState((s) => ({
      settings: { ...s.settings, autoSave: false, formatOnSave: false },
    }));
    await show('/w/a.ts');
    vi.useFakeTimers();
    type('a');
    await show('/w/c.ts');
    type('c');
    await act(async () => void (await vi.advanceTimersByTimeAsync(300)));
    expect(lspCalls().filter(([cmd]) => cmd === 'lsp_did_change')).toEqual([
      ['lsp_did_change', { path: '/w/a.ts', content: 'const a = 1;\na', version: 2 }],
      ['lsp_did_change', { path: '/w/c.ts', content: 'const c = 1;\nc', version: 2 }],
    ]);
  });

  it('keeps a scratch buffer in the scratch store under its tab name, and Ctrl+S on it is Save As', async () => {
    await act(async () => {
      useEditorStore.getState().setLoaded('scratch://7', 'notes');
      useEditorStore.getState().openScratch('scratch://7', 'Untitled-7', 0);
      await flush(10);
    });
    vi.useFakeTimers();
    type('!');
    expect(useEditorStore.getState().savedContents['scratch://7']).toBe('notes!');
    await act(async () => void (await vi.advanceTimersByTimeAsync(400)));
    const saved = fake.calls.filter((c) => c.cmd === 'scratch_save').map((c) => c.args.data);
    expect(saved).toMatchObject([{ id: '7', name: 'Untitled-7', content: 'notes!' }]);
    vi.useRealTimers();
    await pressSave();
    expect(fake.names()).toContain('plugin:dialog|save');
    expect(fake.names()).not.toContain('fs_write');
    expect(lspCalls()).toEqual([]);
  });
});
