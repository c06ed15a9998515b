import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionData } from '../ipc/commands';
import { installFakeBridge, type CommandHandler } from '../test/fakeBridge';
import { openTabs, resetStores } from '../test/stores';
import { useEditorStore } from './editorStore';
import { useScratchStore } from './scratchStore';
import { installSessionAutosave, restoreSession, saveSession } from './session';
import { useWorkspaceStore } from './workspaceStore';

const session = (
  workspacePath: string | null,
  openFiles: string[] = [],
  activeFile: string | null = null,
): SessionData => ({
  workspacePath,
  openFiles,
  activeFile,
});

// A desktop program whose sessions are `stored` (key null: the last one) and whose folders all
// open, except those in `unopenable`.
function desktop(
  launch: unknown,
  stored: Record<string, SessionData>,
  more: Record<string, CommandHandler> = {},
) {
  return installFakeBridge({
    desk_launch: () => launch,
    scratch_list: () => [
      { id: 'keep', name: 'notes.md', content: 'kept text', updatedAt: 9 },
      { id: 'blank', name: 'Untitled-1', content: '', updatedAt: 8 },
    ],
    session_load: ({ workspace }) =>
      stored[String(workspace)] ?? session(workspace as string | null),
    workspace_open: () => ({ name: 'w', path: '/w', children: [] }),
    desk_claim: () => ({ ok: true }),
    ...more,
  });
}

const tabs = () => useEditorStore.getState().panes[0].tabs.map((t) => t.path);

describe('session restore and save', () => {
  beforeEach(resetStores);
  afterEach(() => vi.useRealTimers());

  it('the first window reopens the last folder from its own session, in order, then prunes', async () => {
    const fake = desktop(
      { window: 'w1', first: true, workspace: null, newWindow: false },
      {
        null: session('/w', ['/w/old.ts']),
        '/w': session('/w', ['/w/a.ts', 'scratch://keep', 'scratch://gone', '/w/b.ts'], '/w/a.ts'),
      },
    );
    await restoreSession();
    expect(useWorkspaceStore.getState().root).toBe('/w');
    expect(tabs()).toEqual(['/w/a.ts', 'scratch://keep', '/w/b.ts']);
    expect(useEditorStore.getState().panes[0].activeFilePath).toBe('/w/a.ts');
    expect(useEditorStore.getState().panes[0].tabs[1].name).toBe('notes.md');
    expect(useEditorStore.getState().savedContents['scratch://keep']).toBe('kept text');
    const names = fake.names();
    expect(names.slice(0, 4)).toEqual([
      'scratch_list',
      'desk_launch',
      'session_load',
      'session_load',
    ]);
    expect(fake.calls.filter((c) => c.cmd === 'session_load').map((c) => c.args)).toEqual([
      { workspace: null },
      { workspace: '/w' },
    ]);
    // The blank buffer not reopened is deleted, then the desktop program prunes the rest.
    expect(names.slice(-3)).toEqual(['scratch_delete', 'scratch_prune', 'scratch_list']);
    expect(fake.calls.find((c) => c.cmd === 'scratch_prune')?.args).toEqual({
      keep: ['keep'],
      limit: 25,
    });
  });

  it('a window started on a folder restores that folder and records it', async () => {
    const fake = desktop(
      { window: 'w2', first: false, workspace: '/w', newWindow: false },
      { null: session('/other', ['/other/x.ts']), '/w': session('/w', ['/w/own.ts']) },
    );
    await restoreSession();
    expect(fake.calls.filter((c) => c.cmd === 'session_load').map((c) => c.args)).toEqual([
      { workspace: '/w' },
    ]);
    expect(fake.calls).toContainEqual({ cmd: 'projects_add', args: { path: '/w' } });
    expect(tabs()).toEqual(['/w/own.ts']);
  });

  it('another window and a plain new window restore nothing', async () => {
    for (const launch of [
      { window: 'w3', first: false, workspace: null, newWindow: false },
      { window: 'w1', first: true, workspace: null, newWindow: true },
    ]) {
      resetStores();
      const fake = desktop(launch, { null: session('/w', ['scratch://keep']) });
      await restoreSession();
      expect(fake.names()).toEqual(['scratch_list', 'desk_launch']);
      expect(tabs()).toEqual([]);
    }
  });

  it('without launch facts it restores the last session; a folder that does not open keeps only scratch tabs', async () => {
    const last = session('/gone', ['/gone/a.ts', 'scratch://keep'], '/gone/a.ts');
    desktop(
      null,
      { null: last, '/gone': last },
      {
        desk_launch: () => {
          throw 'The command `desk_launch` is not available yet.';
        },
        workspace_open: () => {
          throw 'No such folder';
        },
      },
    );
    await restoreSession();
    expect(useWorkspaceStore.getState().tree).toBeNull();
    expect(tabs()).toEqual(['scratch://keep']);
  });

  it('saves pane 0 with its scratch tabs once, 500 ms after the last change', async () => {
    vi.useFakeTimers();
    const fake = installFakeBridge();
    useWorkspaceStore.setState({ root: '/w' });
    const stop = installSessionAutosave();
    openTabs([{ path: '/w/a.ts' }, { path: 'scratch://s', scratch: true }]);
    await vi.advanceTimersByTimeAsync(200);
    useEditorStore.getState().setActive('scratch://s', 0);
    await vi.advanceTimersByTimeAsync(499);
    expect(fake.names()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.calls).toEqual([
      {
        cmd: 'session_save',
        args: {
          data: {
            workspacePath: '/w',
            openFiles: ['/w/a.ts', 'scratch://s'],
            activeFile: 'scratch://s',
          },
        },
      },
    ]);
    // A folder opening counts as a change too.
    useWorkspaceStore.setState({
      root: '/v',
      tree: { name: 'v', path: '/v', children: [] } as never,
    });
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.names()).toEqual(['session_save', 'session_save']);
    // So does a folder closing, with no tab to close: the next start must not reopen it.
    for (const path of tabs()) useEditorStore.getState().closeInAllPanes(path);
    await vi.advanceTimersByTimeAsync(500);
    fake.calls.length = 0;
    useWorkspaceStore.setState({ root: null, tree: null });
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.calls).toEqual([
      {
        cmd: 'session_save',
        args: { data: { workspacePath: null, openFiles: [], activeFile: null } },
      },
    ]);
    stop();
  });

  it('a session save first writes the scratch buffer still waiting for its timer', async () => {
    vi.useFakeTimers();
    const fake = installFakeBridge();
    useScratchStore.setState({
      items: { s: { id: 's', name: 'Untitled-1', content: 'a', updatedAt: 0 } },
    });
    openTabs([{ path: 'scratch://s', scratch: true }]);
    useScratchStore.getState().setContent('s', 'ab');
    await saveSession(); // the window closes before the 400 ms are up
    expect(fake.calls).toMatchObject([
      { cmd: 'scratch_save', args: { data: { id: 's', content: 'ab' } } },
      { cmd: 'session_save', args: { data: { openFiles: ['scratch://s'] } } },
    ]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.names()).toHaveLength(2);
  });

  it('a failed save is ignored', async () => {
    installFakeBridge({
      session_save: () => {
        throw 'disk full';
      },
    });
    await expect(saveSession()).resolves.toBeUndefined();
  });
});
