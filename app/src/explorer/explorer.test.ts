import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { openTabs, resetStores } from '../test/stores';
import type { WorkspaceTreeNode } from '../ipc/commands';
import { mergeSubtree, useWorkspaceStore } from '../stores/workspaceStore';
import { useEditorStore } from '../stores/editorStore';
import { useDeskStore } from '../desk/deskStore';
import { installSessionAutosave, SESSION_SAVE_DELAY_MS } from '../stores/session';
import { reloadScheduler, RELOAD_DELAY_MS, renameEntry, syncOpenFiles } from './fileOps';
import {
  leaveDialogText,
  leaveDialogTitle,
  pickFolder,
  switchToFolder,
  useLeaveWorkspaceStore,
} from './folders';

const dir = (
  path: string,
  children?: WorkspaceTreeNode[],
  truncated?: true,
): WorkspaceTreeNode => ({
  name: path.split('/').pop() ?? path,
  path,
  is_dir: true,
  children,
  ...(truncated ? { truncated } : {}),
});
const file = (path: string): WorkspaceTreeNode => ({
  name: path.split('/').pop() ?? path,
  path,
  is_dir: false,
});

beforeEach(resetStores);

describe('merging a loaded subtree', () => {
  const tree = dir('/w', [
    dir('/w/a', [dir('/w/a/deep', [], true), file('/w/a/x.ts')]),
    dir('/w/ab', [file('/w/ab/y.ts')]),
    file('/w/z.md'),
  ]);

  it('replaces the target and copies only the nodes on the way to it', () => {
    const loaded = dir('/w/a/deep', [file('/w/a/deep/k.rs')]);
    const merged = mergeSubtree(tree, '/w/a/deep', loaded);
    expect(merged).not.toBe(tree);
    expect(merged.children![0]).not.toBe(tree.children![0]);
    expect(merged.children![0].children![0]).toBe(loaded);
    // Untouched branches keep their identity, including a sibling whose name shares the prefix.
    expect(merged.children![0].children![1]).toBe(tree.children![0].children![1]);
    expect(merged.children![1]).toBe(tree.children![1]);
    expect(merged.children![2]).toBe(tree.children![2]);
  });

  it('answers the same tree when the target is not in it', () => {
    expect(mergeSubtree(tree, '/w/a/missing', dir('/w/a/missing'))).toBe(tree);
    expect(mergeSubtree(tree, '/elsewhere', dir('/elsewhere'))).toBe(tree);
  });
});

describe('opening a folder', () => {
  it('another window holding the folder is focused and this window stays as it was', async () => {
    const fake = installFakeBridge({ desk_claim: () => ({ ok: false, window: 'w1234abcd' }) });
    await useWorkspaceStore.getState().openWorkspace('/w');
    expect(fake.names()).toEqual(['desk_claim', 'desk_focus']);
    expect(fake.calls[1].args).toEqual({ window: 'w1234abcd' });
    expect(useWorkspaceStore.getState().root).toBeNull();
    expect(useDeskStore.getState().notice).toBe(
      'That folder is open in another window — switched to it.',
    );
  });

  it('a claim that cannot be made does not block opening; a failed open shows its text', async () => {
    const fake = installFakeBridge({
      desk_claim: () => {
        throw 'desk unavailable';
      },
      workspace_open: () => dir('/w', []),
    });
    await useWorkspaceStore.getState().openWorkspace('/w');
    expect(useWorkspaceStore.getState()).toMatchObject({ root: '/w', loading: false, error: null });
    fake.handlers.workspace_open = () => {
      throw 'No such folder: /gone';
    };
    await useWorkspaceStore.getState().openWorkspace('/gone');
    expect(useWorkspaceStore.getState()).toMatchObject({
      loading: false,
      error: 'No such folder: /gone',
    });
  });

  it('a failed open leaves the folder before it open, claimed and in the session', async () => {
    const before = dir('/w', []);
    const fake = installFakeBridge({
      workspace_open: ({ path }) => {
        if (path === '/w') return before;
        throw 'Not a directory: /gone';
      },
    });
    const saves: unknown[] = [];
    fake.handlers.session_save = ({ data }) => void saves.push(data);
    vi.useFakeTimers();
    const stopAutosave = installSessionAutosave();
    try {
      await useWorkspaceStore.getState().openWorkspace('/w');
      const seen: (string | null)[] = [];
      const stop = useWorkspaceStore.subscribe((s) => void seen.push(s.root));
      await useWorkspaceStore.getState().openWorkspace('/gone');
      stop();
      expect(seen.every((root) => root === '/w')).toBe(true);
      expect(useWorkspaceStore.getState()).toMatchObject({
        root: '/w',
        tree: before,
        loading: false,
        error: 'Not a directory: /gone',
      });
      const claims = fake.calls.filter((c) => c.cmd === 'desk_claim').map((c) => c.args.root);
      expect(claims).toEqual(['/w', '/gone', '/w']);
      await vi.advanceTimersByTimeAsync(SESSION_SAVE_DELAY_MS);
      expect(saves).toMatchObject([{ workspacePath: '/w' }]);
    } finally {
      stopAutosave();
      vi.useRealTimers();
    }
  });
});

describe('the folder picker', () => {
  it.each([
    ['the open folder', '/w/proj', '/w/proj'],
    ['the home folder without one', null, '/home/me'],
  ])('starts in %s', async (_, rootPath, start) => {
    const fake = installFakeBridge({
      'plugin:path|resolve_directory': () => '/home/me',
      'plugin:dialog|open': () => null,
    });
    useWorkspaceStore.setState({ root: rootPath });
    await pickFolder();
    const opened = fake.calls.find((c) => c.cmd === 'plugin:dialog|open');
    expect(opened?.args).toEqual({
      options: { directory: true, multiple: false, title: 'Open Folder', defaultPath: start },
    });
  });
});

describe('leaving a folder', () => {
  const opened = () => useWorkspaceStore.setState({ root: '/w/proj', tree: dir('/w/proj', []) });

  it('without unsaved files closes the file tabs, keeps scratch tabs and switches', async () => {
    const fake = installFakeBridge({ workspace_open: ({ path }) => dir(path as string, []) });
    opened();
    openTabs([{ path: '/w/proj/a.ts' }, { path: 'scratch://1', scratch: true }]);
    await switchToFolder('/w/other');
    expect(useEditorStore.getState().panes[0].tabs.map((t) => t.path)).toEqual(['scratch://1']);
    expect(useWorkspaceStore.getState().root).toBe('/w/other');
    expect(fake.names()).toContain('projects_add');
    expect(fake.names()).not.toContain('workspace_close');
  });

  it('with unsaved files asks first, and cancelling keeps everything', async () => {
    const fake = installFakeBridge();
    opened();
    openTabs([
      { path: '/w/proj/a.ts', dirty: true, content: 'A' },
      { path: '/w/proj/b.ts', dirty: true, content: 'B' },
    ]);
    await useLeaveWorkspaceStore.getState().begin('close');
    const pending = useLeaveWorkspaceStore.getState().pending!;
    expect(leaveDialogTitle(pending, '/w/proj')).toBe('Close proj?');
    expect(leaveDialogText(pending.dirtyPaths.length)).toBe(
      'You have 2 unsaved files. Its tabs close with the folder.',
    );
    await useLeaveWorkspaceStore.getState().choose('cancel');
    expect(useWorkspaceStore.getState().root).toBe('/w/proj');
    expect(useEditorStore.getState().panes[0].tabs).toHaveLength(2);
    expect(fake.names()).not.toContain('workspace_close');
  });

  it('Save All that fails for one file keeps the folder and the tab, naming the file', async () => {
    installFakeBridge({
      fs_write: ({ path }) => {
        if (path === '/w/proj/b.ts') throw 'read-only file system';
        return null;
      },
    });
    opened();
    openTabs([
      { path: '/w/proj/a.ts', dirty: true, content: 'A' },
      { path: '/w/proj/b.ts', dirty: true, content: 'B' },
    ]);
    await useLeaveWorkspaceStore.getState().begin('switch', '/w/next');
    await useLeaveWorkspaceStore.getState().choose('saveAll');
    expect(useLeaveWorkspaceStore.getState().pending?.error).toBe('Could not save: b.ts');
    expect(useWorkspaceStore.getState().root).toBe('/w/proj');
    expect(useEditorStore.getState().panes[0].tabs.map((t) => t.path)).toEqual([
      '/w/proj/a.ts',
      '/w/proj/b.ts',
    ]);
  });
});

describe('files changing on disk', () => {
  it('an identical rewrite changes nothing, a clean tab reloads, a dirty one is marked', async () => {
    const disk: Record<string, string> = {
      '/w/same': 'S',
      '/w/clean': 'new',
      '/w/dirty': 'theirs',
    };
    installFakeBridge({ fs_read: ({ path }) => disk[path as string] });
    openTabs([
      { path: '/w/same' },
      { path: '/w/clean' },
      { path: '/w/dirty', dirty: true, content: 'mine' },
    ]);
    useEditorStore.setState({
      savedContents: { '/w/same': 'S', '/w/clean': 'old', '/w/dirty': 'base' },
    });
    await syncOpenFiles(['/w/same']);
    expect(useEditorStore.getState().pendingReload).toBeNull();
    await syncOpenFiles(['/w/clean', '/w/dirty']);
    const { pendingReload, savedContents, panes, liveContents } = useEditorStore.getState();
    expect(pendingReload).toBe('/w/clean');
    expect(savedContents['/w/clean']).toBe('new');
    expect(panes[0].tabs.find((t) => t.path === '/w/dirty')?.changedOnDisk).toBe(true);
    expect(liveContents['/w/dirty']).toBe('mine');
  });

  it('a vanished file closes its clean tabs in both panes but never a tab with unsaved changes', async () => {
    installFakeBridge({
      fs_read: () => {
        throw 'No such file or directory (os error 2)';
      },
    });
    openTabs(
      [{ path: '/w/gone' }, { path: '/w/edited', dirty: true, content: 'mine' }],
      [{ path: '/w/gone' }],
    );
    await syncOpenFiles(['/w/gone', '/w/edited']);
    const { panes, liveContents } = useEditorStore.getState();
    expect(panes.map((p) => p.tabs.map((t) => t.path))).toEqual([['/w/edited'], []]);
    expect(panes[0].tabs[0]).toMatchObject({ dirty: true, changedOnDisk: true });
    expect(liveContents['/w/edited']).toBe('mine');
  });

  describe('tree reloads', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it('many events in a burst reload once; events during a reload queue exactly one more', async () => {
      let finish: () => void = () => undefined;
      const reload = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
      const scheduler = reloadScheduler(reload);
      for (let i = 0; i < 10; i++) scheduler.poke();
      await vi.advanceTimersByTimeAsync(RELOAD_DELAY_MS);
      expect(reload).toHaveBeenCalledTimes(1);
      for (let i = 0; i < 3; i++) {
        scheduler.poke();
        await vi.advanceTimersByTimeAsync(RELOAD_DELAY_MS);
      }
      expect(reload).toHaveBeenCalledTimes(1);
      finish();
      await vi.advanceTimersByTimeAsync(0);
      expect(reload).toHaveBeenCalledTimes(2);
      finish();
      await vi.advanceTimersByTimeAsync(RELOAD_DELAY_MS * 5);
      expect(reload).toHaveBeenCalledTimes(2);
    });
  });
});

describe('renaming', () => {
  it.each([
    ['/w/src/old.ts', 'new.ts', '/w/src/new.ts'],
    ['/w/odd\\dir/old.ts', 'new.ts', '/w/odd\\dir/new.ts'],
    ['C:\\proj\\src\\old.ts', 'new.ts', 'C:\\proj\\src\\new.ts'],
  ])('%s renamed to %s becomes %s and its open tab follows', async (from, name, to) => {
    const fake = installFakeBridge({ workspace_refresh: () => dir('/w', []) });
    useWorkspaceStore.setState({ root: '/w', tree: dir('/w', []) });
    openTabs([{ path: from }]);
    await renameEntry(from, name);
    await flush();
    expect(fake.calls[0]).toEqual({ cmd: 'fs_rename', args: { from, to } });
    expect(useEditorStore.getState().panes[0].tabs.map((t) => t.path)).toEqual([to]);
  });
});
