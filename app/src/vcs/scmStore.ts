// The source-control view's state: the open folder's changed files, branch, recent commits, the
// diff of one selected file and the commit box. Every refresh is numbered; an answer that comes
// back after a newer refresh started is dropped, so overlapping refreshes (one per file change on
// disk) never leave an older list on screen.

import { create } from 'zustand';
import { errorText } from '../ipc/bridge';
import { vcs } from '../ipc/commands';
import { useViewStore } from '../stores/viewStore';

export type StagedStatus = 'A' | 'M' | 'D' | 'R';
export type UnstagedStatus = '?' | 'M' | 'D' | 'R' | '!';

export interface ScmFile {
  path: string;
  stagedStatus: StagedStatus | null;
  unstagedStatus: UnstagedStatus | null;
}

export interface ScmBranch {
  name: string;
  upstream: string | null;
  ahead: number;
  behind: number;
}

export interface ScmCommit {
  hash: string;
  shortHash: string;
  message: string;
  author: string;
  timestamp: number;
  /** Where the history stops below this commit, when its parent could not be read. */
  historyStop?: string;
}

export interface DiffLine {
  content: string;
  kind: 'add' | 'delete' | 'context';
}

export interface DiffHunk {
  header: string;
  lines: DiffLine[];
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
}

export const LOG_LIMIT = 20;

interface ScmState {
  panelOpen: boolean;
  files: ScmFile[];
  branch: ScmBranch | null;
  /** Why the open folder's repository is not used, as the desktop program says it. */
  offReason: string | null;
  log: ScmCommit[];
  selectedFile: string | null;
  selectedStaged: boolean;
  diff: DiffHunk[];
  commitMessage: string;
  loading: boolean;
  committing: boolean;
  error: string | null;
  openPanel(): void;
  closePanel(): void;
  refresh(): Promise<void>;
  refreshBranch(): Promise<void>;
  setOffReason(reason: string | null): void;
  selectFile(path: string, staged: boolean): Promise<void>;
  stageFile(path: string): Promise<void>;
  unstageFile(path: string): Promise<void>;
  stageAll(): Promise<void>;
  unstageAll(): Promise<void>;
  discardFile(path: string): Promise<void>;
  setCommitMessage(message: string): void;
  commit(): Promise<void>;
}

// The newest refresh (and branch read) started; older answers are dropped.
let refreshTicket = 0;
let branchTicket = 0;
let diffTicket = 0;

async function readDiff(path: string, staged: boolean): Promise<DiffHunk[]> {
  try {
    const hunks = await vcs.diff(path, staged);
    return Array.isArray(hunks) ? (hunks as DiffHunk[]) : [];
  } catch {
    return [];
  }
}

export const useScmStore = create<ScmState>((set, get) => {
  // A change that is not shown on failure: the lists stay as they were until the next refresh.
  const change = async (run: () => Promise<unknown>) => {
    try {
      await run();
    } catch {
      return;
    }
    await get().refresh();
  };

  const showDiff = async (path: string, staged: boolean) => {
    const ticket = ++diffTicket;
    const diff = await readDiff(path, staged);
    const { selectedFile, selectedStaged } = get();
    if (ticket === diffTicket && selectedFile === path && selectedStaged === staged) set({ diff });
  };

  return {
    panelOpen: false,
    files: [],
    branch: null,
    offReason: null,
    log: [],
    selectedFile: null,
    selectedStaged: false,
    diff: [],
    commitMessage: '',
    loading: false,
    committing: false,
    error: null,

    openPanel: () => {
      set({ panelOpen: true });
      useViewStore.getState().openVcs();
      void get().refresh();
    },
    closePanel: () => {
      set({ panelOpen: false });
      useViewStore.getState().closeVcs();
    },

    refresh: async () => {
      const ticket = ++refreshTicket;
      set({ loading: true, error: null });
      try {
        const [files, branch, log] = await Promise.all([
          vcs.status(),
          vcs.branch(),
          vcs.log(LOG_LIMIT),
        ]);
        if (ticket !== refreshTicket) return;
        branchTicket++; // this answer is newer than any branch read still on its way
        set({
          files: (files ?? []) as ScmFile[],
          branch: (branch ?? null) as ScmBranch | null,
          log: (log ?? []) as ScmCommit[],
          loading: false,
        });
      } catch (error) {
        if (ticket !== refreshTicket) return;
        set({ error: errorText(error), loading: false });
        return;
      }
      const { selectedFile, selectedStaged } = get();
      if (selectedFile !== null) await showDiff(selectedFile, selectedStaged);
    },

    refreshBranch: async () => {
      const ticket = ++branchTicket;
      let branch: ScmBranch | null = null;
      try {
        branch = ((await vcs.branch()) ?? null) as ScmBranch | null;
      } catch {
        branch = null;
      }
      if (ticket === branchTicket) set({ branch });
    },

    setOffReason: (offReason) => set({ offReason }),

    selectFile: async (path, staged) => {
      set({ selectedFile: path, selectedStaged: staged, diff: [] });
      await showDiff(path, staged);
    },

    stageFile: (path) => change(() => vcs.stage([path])),
    unstageFile: (path) => change(() => vcs.unstage([path])),
    stageAll: async () => {
      const paths = get()
        .files.filter((f) => f.unstagedStatus !== null)
        .map((f) => f.path);
      if (paths.length > 0) await change(() => vcs.stage(paths));
    },
    unstageAll: async () => {
      const paths = get()
        .files.filter((f) => f.stagedStatus !== null)
        .map((f) => f.path);
      if (paths.length > 0) await change(() => vcs.unstage(paths));
    },
    discardFile: (path) => change(() => vcs.discard(path)),

    setCommitMessage: (commitMessage) => set({ commitMessage }),

    commit: async () => {
      const message = get().commitMessage.trim();
      if (message === '' || get().committing) return;
      set({ committing: true });
      try {
        await vcs.commit(message);
      } catch (error) {
        set({ committing: false, error: errorText(error) });
        return;
      }
      set({ committing: false, commitMessage: '', selectedFile: null, diff: [] });
      await get().refresh();
    },
  };
});

// The overlay's flag lives with the frame's other overlays; the store mirrors it.
useViewStore.subscribe((views) => {
  if (views.vcsOpen !== useScmStore.getState().panelOpen) {
    useScmStore.setState({ panelOpen: views.vcsOpen });
  }
});

/** Paths with an unstaged change and with a staged change, in the status list's order. */
export function changedFiles(files: ScmFile[]): { unstaged: ScmFile[]; staged: ScmFile[] } {
  return {
    unstaged: files.filter((f) => f.unstagedStatus !== null),
    staged: files.filter((f) => f.stagedStatus !== null),
  };
}

/** The badge of a status: its letter and class ("U" for untracked, "C" for conflicted). */
export function statusBadge(status: string | null): { letter: string; className: string } {
  const letters: Record<string, string> = { M: 'M', A: 'A', D: 'D', R: 'R', '?': 'U', '!': 'C' };
  return {
    letter: status === null ? '' : (letters[status] ?? ''),
    className: `badge-${status ?? 'U'}`,
  };
}

/** The fs:changed reaction: a full refresh with the overlay open, else the branch alone. */
export function reactToFileChanges(): void {
  const scm = useScmStore.getState();
  if (scm.panelOpen) void scm.refresh();
  else void scm.refreshBranch();
}

/** Branch tooltip text for the status bar item. */
export function branchTooltip(branch: ScmBranch): string {
  if (!branch.upstream) return `${branch.name} (no upstream)`;
  let text = `${branch.name} → ${branch.upstream}`;
  if (branch.ahead > 0) text += `, ${branch.ahead} ahead`;
  if (branch.behind > 0) text += `, ${branch.behind} behind`;
  return text;
}

/** The sentence of the record that says why the opened folder's repository is not used. */
export function vcsOffRecordReason(record: unknown): string | null {
  const r = (record ?? {}) as { category?: unknown; message?: unknown };
  return r.category === 'workspace' &&
    typeof r.message === 'string' &&
    r.message.startsWith('Source control is off: ')
    ? r.message
    : null;
}

/** True for the log record the desktop program writes once an opened folder is set up. */
export function isWorkspaceOpenedRecord(record: unknown): boolean {
  const r = (record ?? {}) as { category?: unknown; message?: unknown };
  return (
    r.category === 'workspace' &&
    typeof r.message === 'string' &&
    r.message.startsWith('Workspace opened: ')
  );
}
