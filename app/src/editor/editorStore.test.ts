import { beforeEach, describe, expect, it } from 'vitest';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { openTabs, resetStores } from '../test/stores';
import { useEditorStore } from '../stores/editorStore';
import { useSettingsStore } from '../settings/settingsStore';

const editor = () => useEditorStore.getState();
const paths = (pane: 0 | 1) => editor().panes[pane].tabs.map((t) => t.path);

beforeEach(() => {
  resetStores();
  installFakeBridge();
});

describe('opening and closing tabs', () => {
  it.each([
    ['the middle tab', '/w/b', '/w/a'],
    ['the first tab', '/w/a', '/w/b'],
    ['the last tab', '/w/c', '/w/b'],
  ])('closing %s activates its left neighbour or the new first', (_, closed, next) => {
    for (const p of ['/w/a', '/w/b', '/w/c']) editor().requestOpen(p);
    editor().setActive(closed);
    editor().close(closed);
    expect(editor().activeFilePath).toBe(next);
    expect(editor().openFiles.map((t) => t.path)).toEqual(
      ['/w/a', '/w/b', '/w/c'].filter((p) => p !== closed),
    );
  });

  it('keeps a file open in both panes until its last tab closes', () => {
    editor().requestOpen('/w/a');
    editor().setLoaded('/w/a', 'text');
    editor().openToSide('/w/a');
    editor().close('/w/a', 0);
    expect(editor().savedContents['/w/a']).toBe('text');
    editor().close('/w/a', 1);
    expect(editor().savedContents['/w/a']).toBeUndefined();
  });

  it.each([
    [false, true],
    [true, false],
  ])(
    "closeEmptySplit %s: closing pane 1's last tab leaves the split %s",
    (closeEmptySplit, splitAfter) => {
      useSettingsStore.setState((s) => ({ settings: { ...s.settings, closeEmptySplit } }));
      editor().requestOpen('/w/a');
      editor().openToSide('/w/b');
      editor().close('/w/b', 1);
      expect(editor().split).toBe(splitAfter);
    },
  );

  it("closing the split appends pane 1's extra tabs to pane 0 and keeps its active tab", () => {
    editor().requestOpen('/w/a', 0);
    editor().requestOpen('/w/b', 0);
    editor().setActive('/w/a', 0);
    editor().openToSide('/w/c');
    editor().requestOpen('/w/b', 1);
    editor().requestOpen('/w/d', 1);
    editor().closeSplit();
    expect(paths(0)).toEqual(['/w/a', '/w/b', '/w/c', '/w/d']);
    expect(editor().panes[0].activeFilePath).toBe('/w/a');
    expect(paths(1)).toEqual([]);
    expect(editor()).toMatchObject({ split: false, activePane: 0 });
  });

  it('reorders a tab with the index clamped to the list', () => {
    for (const p of ['/w/a', '/w/b', '/w/c']) editor().requestOpen(p);
    editor().reorderTab('/w/a', 99);
    expect(paths(0)).toEqual(['/w/b', '/w/c', '/w/a']);
  });
});

describe('dirty tracking and saving', () => {
  it('dirty in both panes, clean in both after a save, with the text as the new baseline', async () => {
    const fake = installFakeBridge();
    editor().requestOpen('/w/a');
    editor().openToSide('/w/a');
    editor().setDirty('/w/a', true, 'new');
    expect(editor().panes.map((p) => p.tabs[0].dirty)).toEqual([true, true]);
    await editor().save('/w/a', 'new');
    expect(fake.calls).toContainEqual({ cmd: 'fs_write', args: { path: '/w/a', content: 'new' } });
    expect(editor().panes.map((p) => p.tabs[0].dirty)).toEqual([false, false]);
    expect(editor().savedContents['/w/a']).toBe('new');
    expect(editor().liveContents['/w/a']).toBeUndefined();
  });

  it("a failed write keeps the tab dirty and rejects with the desktop program's sentence", async () => {
    installFakeBridge({
      fs_write: () => {
        throw 'Permission denied (os error 13)';
      },
    });
    openTabs([{ path: '/w/a', dirty: true, content: 'x' }]);
    await expect(editor().save('/w/a', 'x')).rejects.toBe('Permission denied (os error 13)');
    expect(editor().panes[0].tabs[0].dirty).toBe(true);
    expect(editor().liveContents['/w/a']).toBe('x');
  });

  it('never writes a scratch buffer to a path', async () => {
    const fake = installFakeBridge();
    await editor().save('scratch://1', 'text');
    expect(fake.names()).not.toContain('fs_write');
  });

  it('Save As to the same path only refreshes the saved content', () => {
    openTabs([{ path: '/w/a', dirty: true, content: 'x' }]);
    editor().replaceTabWithFile('/w/a', '/w/a', 'y');
    expect(editor().savedContents['/w/a']).toBe('y');
    expect(editor().panes[0].tabs[0].dirty).toBe(true);
  });

  it('replacing a tab with a new file keeps its place and drops a duplicate of the target', () => {
    openTabs([{ path: '/w/a' }, { path: '/w/b' }, { path: '/w/c' }]);
    editor().setActive('/w/b');
    editor().replaceTabWithFile('/w/b', '/w/c', 'text');
    expect(paths(0)).toEqual(['/w/a', '/w/c']);
    expect(editor().activeFilePath).toBe('/w/c');
    expect(editor().savedContents['/w/c']).toBe('text');
  });
});

describe('closing many tabs', () => {
  it('closes clean and scratch tabs at once and queues the dirty files for the dialog', () => {
    openTabs([
      { path: '/w/a', dirty: true },
      { path: '/w/b' },
      { path: 'scratch://1', scratch: true, dirty: true },
      { path: '/w/c', dirty: true },
      { path: '/w/d', dirty: true },
    ]);
    editor().requestCloseMany([
      '/w/a',
      '/w/b',
      '/w/a',
      'scratch://1',
      '/w/c',
      '/w/d',
      '/w/not-open',
    ]);
    expect(paths(0)).toEqual(['/w/a', '/w/c', '/w/d']);
    expect(editor().pendingClose).toEqual({
      paths: ['/w/a', '/w/c', '/w/d'],
      paneId: 0,
      error: null,
    });
  });

  it('appends a request for the same pane and replaces the queue for the other pane', () => {
    openTabs(
      [
        { path: '/w/a', dirty: true },
        { path: '/w/b', dirty: true },
      ],
      [{ path: '/w/c', dirty: true }],
    );
    editor().requestClose('/w/a', 0);
    editor().requestClose('/w/b', 0);
    editor().requestClose('/w/a', 0);
    expect(editor().pendingClose?.paths).toEqual(['/w/a', '/w/b']);
    editor().requestClose('/w/c', 1);
    expect(editor().pendingClose).toEqual({ paths: ['/w/c'], paneId: 1, error: null });
  });

  it("walks the queue: save, a failed save, don't save, then cancel clears the rest", async () => {
    let failNext = false;
    const fake = installFakeBridge({
      fs_write: () => {
        if (failNext) throw 'disk full';
        return null;
      },
    });
    openTabs([
      { path: '/w/a', dirty: true, content: 'A' },
      { path: '/w/b', dirty: true, content: 'B' },
      { path: '/w/c', dirty: true, content: 'C' },
      { path: '/w/d', dirty: true, content: 'D' },
    ]);
    editor().requestCloseMany(['/w/a', '/w/b', '/w/c', '/w/d']);

    await editor().resolvePendingClose('save');
    expect(paths(0)).toEqual(['/w/b', '/w/c', '/w/d']);
    expect(fake.calls).toContainEqual({ cmd: 'fs_write', args: { path: '/w/a', content: 'A' } });

    failNext = true;
    await editor().resolvePendingClose('save');
    expect(editor().pendingClose).toEqual({
      paths: ['/w/b', '/w/c', '/w/d'],
      paneId: 0,
      error: 'Could not save: disk full',
    });
    expect(paths(0)).toContain('/w/b');

    await editor().resolvePendingClose('discard');
    expect(paths(0)).toEqual(['/w/c', '/w/d']);
    expect(editor().pendingClose?.error).toBeNull();

    await editor().resolvePendingClose('cancel');
    expect(editor().pendingClose).toBeNull();
    expect(paths(0)).toEqual(['/w/c', '/w/d']);
  });

  it('says where to save from when the store has no live text', async () => {
    openTabs([{ path: '/w/a', dirty: true }]);
    useEditorStore.setState({ liveContents: {} });
    editor().requestClose('/w/a');
    await editor().resolvePendingClose('save');
    expect(editor().pendingClose?.error).toBe(
      'Nothing to save from here — use Ctrl+S in the editor.',
    );
    expect(paths(0)).toEqual(['/w/a']);
  });

  it('deletes a blank scratch buffer once it is open nowhere', async () => {
    const fake = installFakeBridge();
    editor().setLoaded('scratch://blank', '  \n');
    editor().openScratch('scratch://blank', 'Untitled-1');
    editor().setLoaded('scratch://kept', 'notes');
    editor().openScratch('scratch://kept', 'Untitled-2');
    editor().requestCloseMany(['scratch://blank', 'scratch://kept']);
    await flush();
    expect(fake.calls.filter((c) => c.cmd === 'scratch_delete')).toEqual([
      { cmd: 'scratch_delete', args: { id: 'blank' } },
    ]);
  });
});
