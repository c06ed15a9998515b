import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { useDevLogStore } from '../ipc/devlog';
import { formatDuration, formatSize, relativeAge } from './format';
import {
  createSaveWatch,
  projectPath,
  useMirrorStore,
  watchedPath,
  type MirrorStatus,
} from './mirrorStore';

const initial = useMirrorStore.getState();

function status(over: Partial<MirrorStatus> = {}): MirrorStatus {
  return {
    root: '/w/p',
    enabled: true,
    dest: '/od/Quorvane/p',
    slug: 'p',
    consentedAt: 1,
    last: {
      finishedAt: Math.floor(Date.now() / 1000) - 60,
      mirrored: 3,
      written: 0,
      skipped: 0,
      removed: 0,
      bytes: 10,
      truncated: false,
      notable: [{ rel: 'old.md', reason: 'secret', detail: 'd' }],
    },
    syncRoot: null,
    syncMissing: false,
    destExists: true,
    culvex: { installed: false, running: false, signedIn: false, email: '', driveType: '' },
    viaCulvex: false,
    ...over,
  };
}

const tally = {
  mirrored: [{ rel: 'a.md', bytes: 1, written: true }],
  skipped: [],
  removed: [],
  bytes: 1,
  truncated: false,
  dryRun: false,
  finishedAt: 5,
  tookMs: 1,
};

let fake: FakeBridge;
const logLines = () => useDevLogStore.getState().entries.map((e) => `${e.level} ${e.message}`);

beforeEach(() => {
  useMirrorStore.setState(initial, true);
  useDevLogStore.setState({ entries: [] });
  fake = installFakeBridge({ mirror_status: () => status(), mirror_refresh: () => tally });
});

afterEach(() => vi.useRealTimers());

describe('load', () => {
  it('refreshes a mirror whose last run is older than ten minutes, not a newer one', async () => {
    const at = (minutes: number) =>
      status({
        last: { ...status().last!, finishedAt: Math.floor(Date.now() / 1000) - minutes * 60 },
      });
    fake.handlers.mirror_status = () => at(9);
    await useMirrorStore.getState().load('/w/p');
    expect(fake.names()).toEqual(['mirror_status']);
    fake.calls.length = 0;
    fake.handlers.mirror_status = () => at(11);
    await useMirrorStore.getState().load('/w/p');
    expect(fake.names()).toEqual(['mirror_status', 'mirror_refresh', 'mirror_status']);
    expect(logLines()).toEqual([
      'info Mirror refreshed: 1 of 1 files rewritten, 0 skipped, 0 removed.',
    ]);
  });

  it('resets everything without a folder and keeps the failure text', async () => {
    fake.handlers.mirror_status = () => {
      throw 'no such folder';
    };
    await useMirrorStore.getState().load('/w/p');
    expect(useMirrorStore.getState().error).toBe('no such folder');
    await useMirrorStore.getState().load(null);
    expect(useMirrorStore.getState()).toMatchObject({ root: null, status: null, view: 'closed' });
  });
});

describe('the learning record of Copilot turns', () => {
  it('is read with the folder and dropped by retryReferences', async () => {
    localStorage.setItem(
      'qor.mirror.learn./w/p',
      JSON.stringify({ off: true, misses: 2, hits: 4 }),
    );
    await useMirrorStore.getState().load('/w/p');
    expect(useMirrorStore.getState().learning).toMatchObject({ off: true, hits: 4, lagS: 3600 });
    useMirrorStore.getState().retryReferences();
    expect(localStorage.getItem('qor.mirror.learn./w/p')).toBeNull();
    expect(useMirrorStore.getState().learning).toMatchObject({ off: false, misses: 0, hits: 0 });
    expect(logLines()).toContain('info Copilot turns name files in the OneDrive copy again.');
  });
});

describe('onSaved', () => {
  it('lists a notable skip first, and takes a mirrored file off the notable list', async () => {
    await useMirrorStore.getState().load('/w/p');
    fake.handlers.mirror_file = () => ({
      active: true,
      rel: '.env.x',
      mirrored: false,
      skipped: { rel: '.env.x', reason: 'refused', detail: 'an environment file (.env.x)' },
    });
    await useMirrorStore.getState().onSaved('/w/p/.env.x');
    expect(useMirrorStore.getState().status!.last!.notable.map((n) => n.rel)).toEqual([
      '.env.x',
      'old.md',
    ]);
    expect(logLines()).toContain('warn Not mirrored — .env.x: an environment file (.env.x)');
    fake.handlers.mirror_file = () => ({ active: true, rel: 'old.md', mirrored: true });
    await useMirrorStore.getState().onSaved('/w/p/old.md');
    expect(useMirrorStore.getState().status!.last!.notable.map((n) => n.rel)).toEqual(['.env.x']);
  });

  it('does nothing while the mirror is off', async () => {
    fake.handlers.mirror_status = () => status({ enabled: false });
    await useMirrorStore.getState().load('/w/p');
    await useMirrorStore.getState().onSaved('/w/p/a.md');
    expect(fake.names()).not.toContain('mirror_file');
  });
});

describe('consent and pull', () => {
  it('previews the chosen destination and enables into it', async () => {
    fake.handlers.mirror_sync_roots = () => [];
    fake.handlers.mirror_preview = () => ({ ...tally, dryRun: true });
    fake.handlers.mirror_enable = () => tally;
    await useMirrorStore.getState().load('/w/p');
    await useMirrorStore.getState().openConsent();
    expect(useMirrorStore.getState().preview?.dryRun).toBe(true);
    fake.handlers.mirror_destination = (args) => `${String(args.syncRoot)}/Quorvane/p`;
    await useMirrorStore.getState().chooseSyncRoot('/od2');
    expect(useMirrorStore.getState().chosenDest).toBe('/od2/Quorvane/p');
    await useMirrorStore.getState().confirmEnable();
    expect(fake.calls.find((c) => c.cmd === 'mirror_enable')!.args).toEqual({
      root: '/w/p',
      dest: '/od2/Quorvane/p',
    });
    expect(useMirrorStore.getState().view).toBe('panel');
    expect(logLines().at(-1)).toBe(
      'warn Conversation mirror ON — 1 files copied into /od/Quorvane/p. Microsoft Copilot and anyone with access to that folder can read them.',
    );
  });

  it('stops pulling at the first failure and keeps the dialog open', async () => {
    await useMirrorStore.getState().load('/w/p');
    fake.handlers.mirror_pull_preview = () => [];
    await useMirrorStore.getState().openPull();
    for (const rel of ['a.md', 'b/c.md', 'd.md']) useMirrorStore.getState().togglePull(rel);
    fake.handlers.mirror_pull_read = (args) => {
      if (args.rel === 'b/c.md') throw 'gone';
      return 'text';
    };
    await useMirrorStore.getState().applyPull();
    const writes = fake.calls.filter((c) => c.cmd === 'fs_write').map((c) => c.args.path);
    expect(writes).toEqual(['/w/p/a.md']);
    expect(useMirrorStore.getState()).toMatchObject({ view: 'pull', error: 'gone' });
  });
});

describe('openCulvex', () => {
  it.each([
    ['a started helper', () => null, null, ['mirror_open_culvex']],
    [
      'a missing helper',
      () => {
        throw 'Culvex is not installed';
      },
      'Culvex is not installed',
      ['mirror_open_culvex', 'mirror_culvex_page'],
    ],
  ])('opens the helper web page only for %s', async (_, open, error, names) => {
    fake.handlers.mirror_open_culvex = open;
    await useMirrorStore.getState().openCulvex();
    expect(fake.names()).toEqual(names);
    expect(useMirrorStore.getState().error).toBe(error);
  });

  it('keeps the failure of the web page too', async () => {
    fake.handlers.mirror_open_culvex = () => {
      throw 'Culvex is not installed';
    };
    fake.handlers.mirror_culvex_page = () => {
      throw 'xdg-open: not found';
    };
    await useMirrorStore.getState().openCulvex();
    expect(useMirrorStore.getState().error).toBe('xdg-open: not found');
  });
});

describe('save watch', () => {
  it('collects changes for 1.5 s after the first, outside dot folders and dependencies', async () => {
    vi.useFakeTimers();
    await useMirrorStore.getState().load('/w/p');
    fake.handlers.mirror_file = () => ({ active: true, rel: 'x', mirrored: true });
    const watch = createSaveWatch();
    watch.changed(['/w/p/a.md', '/w/p/node_modules/x.js', '/w/p/.git/HEAD']);
    vi.advanceTimersByTime(1000);
    watch.changed(['/w/p/b.md']);
    vi.advanceTimersByTime(499);
    expect(fake.names()).not.toContain('mirror_file');
    vi.advanceTimersByTime(1);
    await flush(20);
    expect(fake.calls.filter((c) => c.cmd === 'mirror_file').map((c) => c.args.path)).toEqual([
      '/w/p/a.md',
      '/w/p/b.md',
    ]);
    const cases: [string, string, boolean][] = [
      ['/w/p/target/x.rs', '/w/p', false],
      ['/w/p/src/x.rs', '/w/p', true],
      ['/w/p/.github/ci.yml', '/w/p/', false],
      ['/home/u/.local/p/src/x.rs', '/home/u/.local/p', true], // a dot-folder above the root
      ['/w/other/x.rs', '/w/p', false],
      ['/w/p2/x.rs', '/w/p', false],
    ];
    for (const [path, root, watched] of cases) expect(watchedPath(path, root), path).toBe(watched);
  });
});

describe('formats', () => {
  it('sizes, durations, ages and project paths', () => {
    expect([formatSize(1023), formatSize(1024), formatSize(1048576)]).toEqual([
      '1023 B',
      '1 KB',
      '1.0 MB',
    ]);
    expect([formatDuration(89), formatDuration(3600), formatDuration(36 * 3600)]).toEqual([
      '89 s',
      '60 min',
      '2 days',
    ]);
    const now = 1_000_000_000_000;
    expect(relativeAge(0, now)).toBe('never');
    expect(relativeAge(now / 1000 - 30, now)).toBe('just now');
    expect(relativeAge(now / 1000 - 60, now)).toBe('1 minute ago');
    expect(relativeAge(now / 1000 - 7200, now)).toBe('2 hours ago');
    expect(projectPath('C:\\w\\p', 'a/b.md')).toBe('C:\\w\\p\\a\\b.md');
    expect(projectPath('/w/p/', 'a/b.md')).toBe('/w/p/a/b.md');
  });
});
