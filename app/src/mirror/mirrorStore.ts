// The page's side of the conversation mirror: the open folder's mirror status, the consent
// dialog's candidate folders and preview, the status panel, the pull dialog and the save watch
// that re-mirrors files as they are saved.

import { create } from 'zustand';
import { errorText } from '../ipc/bridge';
import { fs, mirror } from '../ipc/commands';
import { logEvent } from '../ipc/devlog';
import { readLearning, type Learning } from '../agent/copilot/oneDrive';
import { retryReferences as dropLearning } from '../agent/panel/oneDrive';

export type SkipReason =
  | 'notAllowed'
  | 'noise'
  | 'refused'
  | 'secret'
  | 'tooLarge'
  | 'binary'
  | 'budget'
  | 'unreadable';

export interface Skipped {
  rel: string;
  reason: SkipReason;
  detail: string;
  line?: number;
}

export interface MirroredFile {
  rel: string;
  bytes: number;
  written: boolean;
}

export interface MirrorTally {
  mirrored: MirroredFile[];
  skipped: Skipped[];
  removed: string[];
  bytes: number;
  truncated: boolean;
  dryRun: boolean;
  finishedAt: number;
  tookMs: number;
}

export interface MirrorSummary {
  finishedAt: number;
  mirrored: number;
  written: number;
  skipped: number;
  removed: number;
  bytes: number;
  truncated: boolean;
  notable: Skipped[];
}

export interface SyncRoot {
  path: string;
  label: string;
  confidence: 'commercial' | 'personal' | 'guessed' | 'configured';
  source: string;
}

export interface MirrorStatus {
  root: string;
  enabled: boolean;
  dest: string;
  slug: string;
  consentedAt: number;
  last: MirrorSummary | null;
  syncRoot: SyncRoot | null;
  syncMissing: boolean;
  destExists: boolean;
  culvex: {
    installed: boolean;
    running: boolean;
    signedIn: boolean;
    email: string;
    driveType: string;
  };
  viaCulvex: boolean;
}

export interface MirrorChange {
  rel: string;
  kind: 'changed' | 'onlyInMirror';
  diff: string;
  added: number;
  removed: number;
  summarised: boolean;
}

export type MirrorView = 'closed' | 'consent' | 'panel' | 'pull';

export const SKIP_TEXT: Record<SkipReason, string> = {
  secret: 'Held back — looks like a credential',
  refused: 'Refused — on the never-mirror list',
  unreadable: 'Could not be read',
  budget: 'Not reached — the mirror hit its size limit',
  tooLarge: 'Too large',
  binary: 'Not text',
  noise: 'Generated or vendored',
  notAllowed: 'Not a mirrored file type',
};

export const NOTABLE_SKIPS: ReadonlySet<SkipReason> = new Set([
  'secret',
  'refused',
  'unreadable',
  'budget',
]);

/** A mirror whose last run is older than this is refreshed when its folder opens. */
export const STALE_AFTER_SECS = 600;

interface MirrorState {
  root: string | null;
  status: MirrorStatus | null;
  syncRoots: SyncRoot[];
  chosenDest: string;
  view: MirrorView;
  busy: boolean;
  error: string | null;
  preview: MirrorTally | null;
  lastRun: MirrorTally | null;
  divergences: MirrorChange[] | null;
  pullSelected: Set<string>;
  /** How Copilot turns fare with this folder's copy, or null without a folder. */
  learning: Learning | null;

  load(root: string | null): Promise<void>;
  openConsent(): Promise<void>;
  chooseSyncRoot(path: string): Promise<void>;
  setDest(dest: string): Promise<void>;
  confirmEnable(): Promise<void>;
  disable(remove: boolean): Promise<void>;
  refresh(): Promise<void>;
  onSaved(path: string): Promise<void>;
  openPull(): Promise<void>;
  togglePull(rel: string): void;
  applyPull(): Promise<void>;
  openPanel(): void;
  close(): void;
  /** Copilot turns name files in the copy again: the learning record is dropped. */
  retryReferences(): void;
  openCulvex(): Promise<void>;
}

const closedState = {
  status: null,
  syncRoots: [],
  chosenDest: '',
  view: 'closed' as MirrorView,
  busy: false,
  error: null,
  preview: null,
  lastRun: null,
  divergences: null,
  pullSelected: new Set<string>(),
  learning: null,
};

/** The project path of a mirror rel: the rel's slashes turned into the root's separator. */
export function projectPath(root: string, rel: string): string {
  const sep = root.includes('\\') && !root.includes('/') ? '\\' : '/';
  const base = root.endsWith(sep) ? root.slice(0, -1) : root;
  return base + sep + rel.split('/').join(sep);
}

function withoutRel(list: Skipped[], rel: string): Skipped[] {
  return list.filter((s) => s.rel !== rel);
}

let culvexPoll: ReturnType<typeof setInterval> | null = null;

export const useMirrorStore = create<MirrorState>((set, get) => {
  const stillFor = (root: string) => get().root === root;

  const readStatus = async (root: string) => {
    const status = (await mirror.status(root)) as MirrorStatus;
    if (stillFor(root)) set({ status });
    return status;
  };

  const runPreview = async (root: string, dest: string) => {
    set({ busy: true });
    try {
      const preview = (await mirror.preview(root, dest)) as MirrorTally;
      if (stillFor(root) && get().chosenDest === dest) set({ preview, busy: false });
    } catch (e) {
      if (stillFor(root)) set({ preview: null, error: errorText(e), busy: false });
    }
  };

  return {
    root: null,
    ...closedState,

    load: async (root) => {
      if (!root) {
        set({ root: null, ...closedState, pullSelected: new Set() });
        return;
      }
      set({ root, error: null, lastRun: null, preview: null, learning: readLearning(root) });
      try {
        const status = await readStatus(root);
        if (!stillFor(root)) return;
        set({ chosenDest: status.dest });
        const last = status.last?.finishedAt ?? 0;
        if (status.enabled && Date.now() / 1000 - last > STALE_AFTER_SECS) await get().refresh();
      } catch (e) {
        if (stillFor(root)) set({ status: null, error: errorText(e) });
      }
    },

    openConsent: async () => {
      const root = get().root;
      if (!root) return;
      set({ view: 'consent', busy: true, error: null, preview: null });
      try {
        const [status, syncRoots] = await Promise.all([mirror.status(root), mirror.syncRoots()]);
        if (!stillFor(root)) return;
        const dest = (status as MirrorStatus).dest;
        set({
          status: status as MirrorStatus,
          syncRoots: syncRoots as SyncRoot[],
          chosenDest: dest,
          busy: false,
        });
        if (dest) await runPreview(root, dest);
      } catch (e) {
        if (stillFor(root)) set({ error: errorText(e), busy: false });
      }
    },

    chooseSyncRoot: async (path) => {
      const root = get().root;
      if (!root) return;
      try {
        const dest = (await mirror.destination(root, path)) as string;
        if (stillFor(root)) await get().setDest(dest);
      } catch (e) {
        if (stillFor(root)) set({ error: errorText(e) });
      }
    },

    setDest: async (dest) => {
      set({ chosenDest: dest, error: null });
      const root = get().root;
      if (root && dest) await runPreview(root, dest);
    },

    confirmEnable: async () => {
      const root = get().root;
      if (!root) return;
      set({ busy: true, error: null });
      const dest = get().chosenDest || null;
      try {
        const run = (await mirror.enable(root, dest)) as MirrorTally;
        const status = await readStatus(root);
        if (!stillFor(root)) return;
        set({ lastRun: run, view: 'panel', busy: false });
        logEvent(
          'mirror',
          'warn',
          `Conversation mirror ON — ${run.mirrored.length} files copied into ${status.dest}. ` +
            'Microsoft Copilot and anyone with access to that folder can read them.',
        );
      } catch (e) {
        if (stillFor(root)) set({ error: errorText(e), busy: false });
      }
    },

    disable: async (remove) => {
      const root = get().root;
      if (!root) return;
      set({ busy: true, error: null });
      try {
        const status = (await mirror.disable(root, remove)) as MirrorStatus;
        if (!stillFor(root)) return;
        set({ status, lastRun: null, view: 'closed', busy: false });
        logEvent(
          'mirror',
          'info',
          remove
            ? 'Conversation mirror off; the local folder was deleted. What already synced stays in OneDrive.'
            : 'Conversation mirror off. The files already in OneDrive stay there.',
        );
      } catch (e) {
        if (stillFor(root)) set({ error: errorText(e), busy: false });
      }
    },

    refresh: async () => {
      const root = get().root;
      if (!root) return;
      set({ busy: true, error: null });
      try {
        const run = (await mirror.refresh(root)) as MirrorTally;
        await readStatus(root);
        if (!stillFor(root)) return;
        set({ lastRun: run, busy: false });
        const written = run.mirrored.filter((m) => m.written).length;
        logEvent(
          'mirror',
          'info',
          `Mirror refreshed: ${written} of ${run.mirrored.length} files rewritten, ` +
            `${run.skipped.length} skipped, ${run.removed.length} removed.`,
        );
      } catch (e) {
        if (stillFor(root)) set({ error: errorText(e), busy: false });
      }
    },

    onSaved: async (path) => {
      const { root, status } = get();
      if (!root || !status?.enabled) return;
      try {
        const answer = (await mirror.file(root, path)) as {
          active: boolean;
          rel: string;
          mirrored: boolean;
          skipped?: Skipped;
        };
        if (!answer.active || !stillFor(root)) return;
        const current = get().status;
        if (!current) return;
        const skip = answer.skipped;
        if (skip && NOTABLE_SKIPS.has(skip.reason)) {
          logEvent('mirror', 'warn', `Not mirrored — ${skip.rel}: ${skip.detail}`);
          if (current.last) {
            set({
              status: {
                ...current,
                last: {
                  ...current.last,
                  notable: [skip, ...withoutRel(current.last.notable, skip.rel)],
                },
              },
            });
          }
        } else if (answer.mirrored) {
          const lastRun = get().lastRun;
          set({
            status: current.last
              ? {
                  ...current,
                  last: { ...current.last, notable: withoutRel(current.last.notable, answer.rel) },
                }
              : current,
            lastRun: lastRun
              ? { ...lastRun, skipped: withoutRel(lastRun.skipped, answer.rel) }
              : lastRun,
          });
        }
      } catch {
        // The save watch never bothers the user: the next refresh catches up.
      }
    },

    openPull: async () => {
      const root = get().root;
      if (!root) return;
      set({ view: 'pull', busy: true, error: null, divergences: null, pullSelected: new Set() });
      try {
        const divergences = (await mirror.pullPreview(root)) as MirrorChange[];
        if (stillFor(root)) set({ divergences, busy: false });
      } catch (e) {
        if (stillFor(root)) set({ error: errorText(e), busy: false });
      }
    },

    togglePull: (rel) =>
      set((s) => {
        const next = new Set(s.pullSelected);
        if (!next.delete(rel)) next.add(rel);
        return { pullSelected: next };
      }),

    applyPull: async () => {
      const { root, pullSelected } = get();
      if (!root || pullSelected.size === 0) return;
      set({ busy: true, error: null });
      const rels = [...pullSelected];
      try {
        for (const rel of rels) {
          const text = (await mirror.pullRead(root, rel)) as string;
          await fs.write(projectPath(root, rel), text);
        }
      } catch (e) {
        if (stillFor(root)) set({ error: errorText(e), busy: false });
        return;
      }
      set({ view: 'closed', busy: false });
      logEvent(
        'mirror',
        'info',
        `Pulled ${rels.length} file${rels.length === 1 ? '' : 's'} from the mirror.`,
      );
    },

    openPanel: () => {
      const { root } = get();
      set({ view: 'panel', error: null, learning: root ? readLearning(root) : null });
    },
    retryReferences: () => {
      const { root } = get();
      if (!root) return;
      dropLearning(root);
      set({ learning: readLearning(root) });
      logEvent('mirror', 'info', 'Copilot turns name files in the OneDrive copy again.');
    },
    close: () => set({ view: 'closed', error: null }),

    openCulvex: async () => {
      try {
        await mirror.openCulvex();
      } catch (e) {
        set({ error: errorText(e) });
        // Without the helper, its web page is where the user gets it.
        await mirror.culvexPage().catch((failed: unknown) => set({ error: errorText(failed) }));
      }
      const root = get().root;
      if (!root || culvexPoll) return;
      const started = Date.now();
      const poll = async () => {
        const status = get().status;
        if (
          !stillFor(root) ||
          Date.now() - started > 10 * 60 * 1000 ||
          (status && !status.syncMissing)
        ) {
          if (culvexPoll) clearInterval(culvexPoll);
          culvexPoll = null;
          return;
        }
        await readStatus(root).catch(() => undefined);
      };
      culvexPoll = setInterval(() => void poll(), 3000);
    },
  };
});

/** Folders whose changes never reach the save watch. */
const WATCH_SKIPPED = new Set(['node_modules', 'target', 'dist', 'build', '__pycache__']);

/**
 * Whether a change at `path` is mirrored again: it lies below `root` and no folder between the
 * two is hidden or skipped. Only the part below the root is looked at, so a project that lives
 * below a dot-folder (~/.local/…) is watched like any other.
 */
export function watchedPath(path: string, root: string): boolean {
  const base = root.replace(/[\\/]+$/, '');
  if (!base || !(path.startsWith(base + '/') || path.startsWith(base + '\\'))) return false;
  const parts = path.slice(base.length + 1).split(/[\\/]/);
  parts.pop();
  return !parts.some((p) => p.startsWith('.') || WATCH_SKIPPED.has(p));
}

/**
 * The save watch: every save through the editor store, and the paths of fs:changed events while the
 * mirror is on (collected for 1,500 ms after the first, the timer not restarted), go to onSaved.
 */
export function createSaveWatch(delayMs = 1500): {
  saved(path: string): void;
  changed(paths: string[]): void;
  stop(): void;
} {
  let pending: string[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = async () => {
    timer = null;
    const batch = pending;
    pending = [];
    for (const path of batch) await useMirrorStore.getState().onSaved(path);
  };
  return {
    saved: (path) => void useMirrorStore.getState().onSaved(path),
    changed: (paths) => {
      const { status, root } = useMirrorStore.getState();
      if (!status?.enabled || !root) return;
      for (const path of paths) {
        if (watchedPath(path, root) && !pending.includes(path)) pending.push(path);
      }
      if (pending.length > 0 && !timer) timer = setTimeout(() => void flush(), delayMs);
    },
    stop: () => {
      if (timer) clearTimeout(timer);
      timer = null;
      pending = [];
    },
  };
}
