import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { openTabs, resetStores } from '../test/stores';
import { useCloseStore } from './closeStore';
import { useEditorStore } from '../stores/editorStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { useScratchStore } from '../stores/scratchStore';

const close = () => useCloseStore.getState();

describe('close handshake', () => {
  beforeEach(resetStores);

  it('acknowledges first and closes at once without unsaved files, saving the session', async () => {
    const fake = installFakeBridge();
    openTabs([{ path: '/w/clean.ts' }]);
    await close().request();
    expect(fake.names()).toEqual(['window_close_ack', 'session_save', 'window_force_close']);
    expect(close().dialog).toBeNull();
  });

  it('writes a scratch buffer typed into just before closing', async () => {
    const fake = installFakeBridge();
    useScratchStore.setState({
      items: { s1: { id: 's1', name: 'Untitled-1', content: '', updatedAt: 0 } },
      loaded: true,
    });
    useScratchStore.getState().setContent('s1', 'typed just now');
    await close().request();
    expect(fake.names()).toEqual([
      'window_close_ack',
      'scratch_save',
      'session_save',
      'window_force_close',
    ]);
    expect(fake.calls[1].args).toMatchObject({ data: { id: 's1', content: 'typed just now' } });
  });

  it('still closes when the acknowledgement fails', async () => {
    const fake = installFakeBridge({
      window_close_ack: () => {
        throw 'gone';
      },
    });
    await close().request();
    expect(fake.names()).toEqual(['window_close_ack', 'session_save', 'window_force_close']);
  });

  it('counts a file dirty in both panes once and waits for the user', async () => {
    const fake = installFakeBridge();
    openTabs(
      [
        { path: '/w/a.ts', dirty: true },
        { path: '/w/b.ts', dirty: true },
      ],
      [{ path: '/w/a.ts', dirty: true }],
    );
    await close().request();
    expect(close().dialog).toMatchObject({ count: 2 });
    expect(fake.names()).toEqual(['window_close_ack']);
  });

  it('Cancel keeps the window open and the next request asks again', async () => {
    const fake = installFakeBridge();
    openTabs([{ path: '/w/a.ts', dirty: true }]);
    await close().request();
    await close().choose('cancel');
    expect(close().dialog).toBeNull();
    await close().request();
    expect(close().dialog).toMatchObject({ count: 1 });
    expect(fake.names()).toEqual(['window_close_ack', 'window_close_ack']);
  });

  it("Don't Save saves the session with its scratch tabs, then closes", async () => {
    const fake = installFakeBridge();
    useWorkspaceStore.setState({ root: '/w' });
    openTabs([
      { path: '/w/a.ts', dirty: true },
      { path: 'scratch:1', scratch: true, dirty: true },
    ]);
    await close().request();
    await close().choose('discard');
    expect(fake.calls.slice(1)).toEqual([
      {
        cmd: 'session_save',
        args: {
          data: { workspacePath: '/w', openFiles: ['/w/a.ts', 'scratch:1'], activeFile: '/w/a.ts' },
        },
      },
      { cmd: 'window_force_close', args: {} },
    ]);
  });

  it('Save All & Close writes each dirty file once (not scratch buffers), then the session, then closes', async () => {
    const fake = installFakeBridge({
      session_save: () => {
        throw 'disk full';
      },
    });
    openTabs(
      [
        { path: '/w/a.ts', content: 'A', dirty: true },
        { path: 'scratch:1', scratch: true, dirty: true },
      ],
      [{ path: '/w/a.ts', content: 'A', dirty: true }],
    );
    await close().request();
    await close().choose('saveAll');
    expect(fake.names()).toEqual([
      'window_close_ack',
      'fs_write',
      'session_save',
      'window_force_close',
    ]);
    expect(fake.calls[1].args).toEqual({ path: '/w/a.ts', content: 'A' });
    expect(
      useEditorStore
        .getState()
        .panes.flatMap((p) => p.tabs)
        .filter((t) => t.dirty && !t.scratch),
    ).toEqual([]);
  });

  it('Save All & Close stays open and names the files that could not be saved', async () => {
    const fake = installFakeBridge({
      fs_write: ({ path }) => {
        if (path === '/w/locked.ts') throw 'Permission denied (os error 13)';
        return null;
      },
    });
    openTabs([
      { path: '/w/ok.ts', dirty: true },
      { path: '/w/locked.ts', dirty: true },
    ]);
    await close().request();
    await close().choose('saveAll');
    expect(fake.names()).not.toContain('window_force_close');
    expect(close().dialog).toEqual({
      count: 1,
      saving: false,
      failures: [{ path: '/w/locked.ts', error: 'Permission denied (os error 13)' }],
    });
  });
});
