// The editor panes: one or two panes with their tabs, the saved and live text of every open path,
// the close-many flow with its dialog queue, and the requests the code editor acts on (go to line,
// reload, focus, adopt a buffer under a new path). Every view opens, saves and closes files here;
// what the code editor's documents do between saves (typing, auto-save, the language server) is
// documentSync.ts's, reached through the document operations below.

import { create } from 'zustand';
import { fs } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { baseName, movedPath } from '../paths';
import { useSettingsStore } from '../settings/settingsStore';
import { createDocumentSync } from '../editor/documentSync';
import { isScratchPath, scratchId } from '../editor/scratchPath';
import { useScratchStore } from './scratchStore';

export interface EditorTab {
  path: string;
  name: string;
  dirty: boolean;
  /** Scratch buffers are kept by the scratch store, never written to a file path. */
  scratch?: boolean;
  /** Set while the file changed on disk under unsaved edits. */
  changedOnDisk?: boolean;
}

export interface EditorPane {
  tabs: EditorTab[];
  activeFilePath: string | null;
}

export type PaneId = 0 | 1;

export interface SaveFailure {
  path: string;
  error: string;
}

export interface PendingClose {
  paths: string[];
  paneId: PaneId;
  error: string | null;
}

/** Told of every file the editor store has written to disk (the mirror's save watch listens). */
export const savedFileListeners = new Set<(path: string) => void>();

export type CloseChoice = 'cancel' | 'discard' | 'save';

export interface EditorSelectionRange {
  path: string;
  from: number;
  to: number;
  startLine: number;
  endLine: number;
}

export { SCRATCH_PREFIX, isScratchPath } from '../editor/scratchPath';

interface EditorState {
  panes: [EditorPane, EditorPane];
  split: boolean;
  splitRatio: number;
  activePane: PaneId;
  /** Copies of the active pane's tabs and active path, refreshed on every change. */
  openFiles: EditorTab[];
  activeFilePath: string | null;
  savedContents: Record<string, string>;
  liveContents: Record<string, string>;
  /** Why a file could not be opened (too large, not a regular file), by path. */
  openFailures: Record<string, string>;
  cursor: { line: number; column: number };
  /** The shown document's non-empty main selection, as character offsets and 1-based lines. */
  selection: EditorSelectionRange | null;
  /** A line to reveal; `focus` false leaves the keyboard where it is (the agent's follow). */
  pendingGoToLine: { line: number; path: string | null; focus?: boolean } | null;
  pendingReload: string | null;
  pendingFocus: string | null;
  /** Documents to show under new paths (Save As, a renamed file or folder), not read from disk. */
  pendingAdopt: { from: string; to: string }[] | null;
  pendingClose: PendingClose | null;

  requestOpen(path: string, pane?: PaneId): void;
  openScratch(path: string, name: string, pane?: PaneId): void;
  setActive(path: string, pane?: PaneId): void;
  setActivePaneId(pane: PaneId): void;
  reorderTab(path: string, toIndex: number, pane?: PaneId): void;
  renameTab(path: string, name: string): void;
  replaceTabWithFile(oldPath: string, newPath: string, content: string): void;
  /**
   * The file at `from` was renamed on disk to `to`: its tabs in both panes, its saved and unsaved
   * text and its editor buffer (undo history and selection included) follow it.
   */
  followRename(from: string, to: string): void;
  close(path: string, pane?: PaneId): void;
  closeInAllPanes(path: string): void;
  isOpenInAnyPane(path: string): boolean;
  openToSide(path: string): void;
  closeSplit(): void;
  setSplit(split: boolean): void;
  setSplitRatio(ratio: number): void;
  setDirty(path: string, dirty: boolean, content?: string): void;
  setLoaded(path: string, content: string): void;
  setOpenFailure(path: string, reason: string): void;
  save(path: string, content: string): Promise<void>;
  saveAll(): Promise<void>;
  /** Saves every dirty file tab once; answers the files that could not be saved. */
  saveAllDirty(): Promise<SaveFailure[]>;
  requestClose(path: string, pane?: PaneId): void;
  requestCloseMany(paths: string[], pane?: PaneId): void;
  resolvePendingClose(choice: CloseChoice): Promise<void>;
  setCursorPos(pos: { line: number; column: number }): void;
  setSelection(selection: EditorSelectionRange | null): void;
  goToLine(line: number, path?: string | null, focus?: boolean): void;
  clearGoToLine(): void;
  triggerReload(path: string, content: string): void;
  clearReload(): void;
  requestFocus(path: string): void;
  clearFocus(): void;
  adoptBuffer(from: string, to: string): void;
  clearAdopt(): void;
  markChangedOnDisk(path: string): void;
  clearChangedOnDisk(path: string): void;

  // ---- what a pane's code editor reports of its documents ----
  /** Saves the file the pane shows, formatted first when the settings ask. */
  saveShown(pane: PaneId): Promise<void>;
  documentChanged(pane: PaneId, path: string, text: string): void;
  /** The pane made a document afresh; `opened` tells the language server of it. */
  documentLoaded(pane: PaneId, path: string, text: string, opened: boolean): void;
  documentMoved(pane: PaneId, from: string, to: string, text: string): void;
  documentClosed(pane: PaneId, path: string): void;
  paneViewClosed(pane: PaneId): void;
}

export const SPLIT_MIN = 0.2;
export const SPLIT_MAX = 0.8;

const emptyPane = (): EditorPane => ({ tabs: [], activeFilePath: null });

type Panes = [EditorPane, EditorPane];

function withPanes(
  state: Pick<EditorState, 'activePane'>,
  panes: Panes,
  activePane = state.activePane,
) {
  return {
    panes,
    activePane,
    openFiles: panes[activePane].tabs,
    activeFilePath: panes[activePane].activeFilePath,
  };
}

function mapTabs(panes: Panes, fn: (tab: EditorTab) => EditorTab): Panes {
  return panes.map((pane) => ({ ...pane, tabs: pane.tabs.map(fn) })) as Panes;
}

/** The pane without the tab; when it was active the tab before it (or the new first) takes over. */
function withoutTab(pane: EditorPane, path: string): EditorPane {
  const index = pane.tabs.findIndex((t) => t.path === path);
  if (index < 0) return pane;
  const tabs = pane.tabs.filter((t) => t.path !== path);
  if (pane.activeFilePath !== path) return { tabs, activeFilePath: pane.activeFilePath };
  const next = tabs[Math.max(0, index - 1)];
  return { tabs, activeFilePath: next ? next.path : null };
}

function dropContents(state: EditorState, panes: Panes, path: string) {
  if (panes.some((p) => p.tabs.some((t) => t.path === path))) return {};
  const savedContents = { ...state.savedContents };
  const liveContents = { ...state.liveContents };
  delete savedContents[path];
  delete liveContents[path];
  return { savedContents, liveContents };
}

export const useEditorStore = create<EditorState>((set, get) => {
  const sync = createDocumentSync(get);
  const paneOf = (pane?: PaneId): PaneId => pane ?? get().activePane;

  const addTab = (tab: EditorTab, pane?: PaneId) => {
    const id = paneOf(pane);
    set((s) => {
      const panes = [...s.panes] as Panes;
      const current = panes[id];
      const tabs = current.tabs.some((t) => t.path === tab.path)
        ? current.tabs
        : [...current.tabs, tab];
      panes[id] = { tabs, activeFilePath: tab.path };
      return withPanes(s, panes, id);
    });
  };

  const closeIn = (path: string, paneIds: PaneId[]) => {
    const before = get();
    const wasScratch = before.panes.some((p) => p.tabs.some((t) => t.path === path && t.scratch));
    const scratchText = before.savedContents[path] ?? '';
    set((s) => {
      const panes = [...s.panes] as Panes;
      for (const id of paneIds) panes[id] = withoutTab(panes[id], path);
      let split = s.split;
      let activePane = s.activePane;
      const closeEmptySplit = useSettingsStore.getState().settings.closeEmptySplit;
      if (split && closeEmptySplit && paneIds.some((id) => panes[id].tabs.length === 0)) {
        const merged = mergeSplit(panes);
        panes[0] = merged[0];
        panes[1] = merged[1];
        split = false;
        activePane = 0;
      }
      return { ...withPanes(s, panes, activePane), split, ...dropContents(s, panes, path) };
    });
    // A blank scratch buffer that is open nowhere any more has nothing worth keeping.
    if (wasScratch && !get().isOpenInAnyPane(path) && scratchText.trim() === '') {
      useScratchStore.getState().remove(scratchId(path));
    }
  };

  return {
    panes: [emptyPane(), emptyPane()],
    split: false,
    splitRatio: 0.5,
    activePane: 0,
    openFiles: [],
    activeFilePath: null,
    savedContents: {},
    liveContents: {},
    openFailures: {},
    cursor: { line: 1, column: 1 },
    selection: null,
    pendingGoToLine: null,
    pendingReload: null,
    pendingFocus: null,
    pendingAdopt: null,
    pendingClose: null,

    requestOpen: (path, pane) => addTab({ path, name: baseName(path), dirty: false }, pane),
    openScratch: (path, name, pane) => addTab({ path, name, dirty: false, scratch: true }, pane),

    setActive: (path, pane) => {
      const id = paneOf(pane);
      set((s) => {
        if (!s.panes[id].tabs.some((t) => t.path === path)) return {};
        const panes = [...s.panes] as Panes;
        panes[id] = { ...panes[id], activeFilePath: path };
        return withPanes(s, panes, id);
      });
    },

    setActivePaneId: (pane) => set((s) => withPanes(s, s.panes, pane)),

    reorderTab: (path, toIndex, pane) => {
      const id = paneOf(pane);
      set((s) => {
        const tabs = [...s.panes[id].tabs];
        const from = tabs.findIndex((t) => t.path === path);
        const to = Math.max(0, Math.min(tabs.length - 1, toIndex));
        if (from < 0 || from === to) return {};
        const [tab] = tabs.splice(from, 1);
        tabs.splice(to, 0, tab);
        const panes = [...s.panes] as Panes;
        panes[id] = { ...panes[id], tabs };
        return withPanes(s, panes);
      });
    },

    renameTab: (path, name) =>
      set((s) =>
        withPanes(
          s,
          mapTabs(s.panes, (t) => (t.path === path ? { ...t, name } : t)),
        ),
      ),

    replaceTabWithFile: (oldPath, newPath, content) => {
      if (oldPath === newPath) {
        set((s) => ({ savedContents: { ...s.savedContents, [newPath]: content } }));
        return;
      }
      set((s) => {
        const panes = s.panes.map((pane) => {
          if (!pane.tabs.some((t) => t.path === oldPath)) return pane;
          const tabs = pane.tabs
            .filter((t) => t.path !== newPath)
            .map((t) =>
              t.path === oldPath ? { path: newPath, name: baseName(newPath), dirty: false } : t,
            );
          const activeFilePath = pane.activeFilePath === oldPath ? newPath : pane.activeFilePath;
          return { tabs, activeFilePath };
        }) as Panes;
        const savedContents = { ...s.savedContents, [newPath]: content };
        const liveContents = { ...s.liveContents };
        delete savedContents[oldPath];
        delete liveContents[oldPath];
        delete liveContents[newPath];
        return { ...withPanes(s, panes), savedContents, liveContents };
      });
    },

    followRename: (from, to) => {
      if (from === to) return;
      // A renamed folder takes every open file below it along.
      const moves = new Map<string, string>();
      for (const pane of get().panes) {
        for (const t of pane.tabs) {
          const moved = movedPath(t.path, from, to);
          if (moved) moves.set(t.path, moved);
        }
      }
      if (moves.size === 0) return;
      const movedTo = (path: string) => moves.get(path) ?? path;
      set((s) => {
        const panes = s.panes.map((pane) => ({
          tabs: pane.tabs.map((t) =>
            moves.has(t.path)
              ? { ...t, path: movedTo(t.path), name: baseName(movedTo(t.path)) }
              : t,
          ),
          activeFilePath: pane.activeFilePath && movedTo(pane.activeFilePath),
        })) as Panes;
        const move = (texts: Record<string, string>) =>
          Object.fromEntries(Object.entries(texts).map(([path, text]) => [movedTo(path), text]));
        return {
          ...withPanes(s, panes),
          savedContents: move(s.savedContents),
          liveContents: move(s.liveContents),
          pendingAdopt: [...moves].map(([was, now]) => ({ from: was, to: now })),
        };
      });
    },

    close: (path, pane) => closeIn(path, [paneOf(pane)]),
    closeInAllPanes: (path) => closeIn(path, [0, 1]),
    isOpenInAnyPane: (path) => get().panes.some((p) => p.tabs.some((t) => t.path === path)),

    openToSide: (path) =>
      set((s) => {
        const panes = [...s.panes] as Panes;
        const existing = panes[1].tabs.find((t) => t.path === path);
        const copy = panes[0].tabs.find((t) => t.path === path);
        const tabs = existing
          ? panes[1].tabs
          : [...panes[1].tabs, copy ? { ...copy } : { path, name: baseName(path), dirty: false }];
        panes[1] = { tabs, activeFilePath: path };
        return { ...withPanes(s, panes, 1), split: true };
      }),

    closeSplit: () => set((s) => ({ ...withPanes(s, mergeSplit(s.panes), 0), split: false })),

    // The frame's "Close pane" button: turning the split off merges like closeSplit.
    setSplit: (split) => (split ? set({ split: true }) : get().closeSplit()),

    setSplitRatio: (ratio) =>
      set({
        splitRatio: Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, Number.isFinite(ratio) ? ratio : 0.5)),
      }),

    setDirty: (path, dirty, content) =>
      set((s) => {
        const liveContents = { ...s.liveContents };
        if (dirty && content !== undefined) liveContents[path] = content;
        if (!dirty) delete liveContents[path];
        return {
          ...withPanes(
            s,
            mapTabs(s.panes, (t) => (t.path === path ? { ...t, dirty } : t)),
          ),
          liveContents,
        };
      }),

    setLoaded: (path, content) =>
      set((s) => {
        const openFailures = { ...s.openFailures };
        delete openFailures[path];
        return { savedContents: { ...s.savedContents, [path]: content }, openFailures };
      }),
    setOpenFailure: (path, reason) =>
      set((s) => ({ openFailures: { ...s.openFailures, [path]: reason } })),

    save: async (path, content) => {
      if (isScratchPath(path)) return;
      await fs.write(path, content);
      for (const listener of savedFileListeners) listener(path);
      set((s) => {
        const liveContents = { ...s.liveContents };
        delete liveContents[path];
        const panes = mapTabs(s.panes, (t) => (t.path === path ? { ...t, dirty: false } : t));
        return {
          ...withPanes(s, panes),
          liveContents,
          savedContents: { ...s.savedContents, [path]: content },
        };
      });
    },

    saveAll: async () => {
      await get().saveAllDirty();
    },

    saveAllDirty: async () => {
      const failures: SaveFailure[] = [];
      for (const path of dirtyPaths(get().panes, { includeScratch: false })) {
        const content = get().liveContents[path];
        if (content === undefined) continue;
        try {
          await get().save(path, content);
        } catch (e) {
          failures.push({ path, error: errorText(e) });
        }
      }
      return failures;
    },

    requestClose: (path, pane) => get().requestCloseMany([path], pane),

    requestCloseMany: (paths, pane) => {
      const id = paneOf(pane);
      const tabs = get().panes[id].tabs;
      const ask: string[] = [];
      for (const path of new Set(paths)) {
        const tab = tabs.find((t) => t.path === path);
        if (!tab) continue;
        if (tab.dirty && !tab.scratch) ask.push(path);
        else closeIn(path, [id]);
      }
      if (ask.length === 0) return;
      set((s) => {
        const pending = s.pendingClose;
        if (pending && pending.paneId === id) {
          return {
            pendingClose: {
              ...pending,
              paths: [...pending.paths, ...ask.filter((p) => !pending.paths.includes(p))],
            },
          };
        }
        return { pendingClose: { paths: ask, paneId: id, error: null } };
      });
    },

    resolvePendingClose: async (choice) => {
      const pending = get().pendingClose;
      if (!pending) return;
      if (choice === 'cancel') {
        set({ pendingClose: null });
        return;
      }
      const [first, ...rest] = pending.paths;
      if (choice === 'save') {
        const content = get().liveContents[first];
        if (content === undefined) {
          set({
            pendingClose: {
              ...pending,
              error: 'Nothing to save from here — use Ctrl+S in the editor.',
            },
          });
          return;
        }
        try {
          await get().save(first, content);
        } catch (e) {
          set({ pendingClose: { ...pending, error: `Could not save: ${errorText(e)}` } });
          return;
        }
      }
      closeIn(first, [pending.paneId]);
      // Requests made while the save ran were appended to the queue that is current now.
      const now = get().pendingClose;
      const remaining =
        now && now.paneId === pending.paneId ? now.paths.filter((p) => p !== first) : rest;
      set({
        pendingClose:
          remaining.length > 0 ? { paths: remaining, paneId: pending.paneId, error: null } : null,
      });
    },

    setCursorPos: (pos) => set({ cursor: pos }),
    setSelection: (selection) => {
      const was = get().selection;
      const same =
        was === selection ||
        (!!was &&
          !!selection &&
          was.path === selection.path &&
          was.from === selection.from &&
          was.to === selection.to);
      if (!same) set({ selection });
    },
    goToLine: (line, path = null, focus = true) =>
      set({ pendingGoToLine: focus ? { line, path } : { line, path, focus } }),
    clearGoToLine: () => set({ pendingGoToLine: null }),
    // The text on disk is the buffer now, in every pane, shown or not: a background tab that kept
    // its old unsaved text would write it back over the new one on its next save.
    triggerReload: (path, content) => {
      set((s) => {
        const liveContents = { ...s.liveContents };
        delete liveContents[path];
        return {
          ...withPanes(
            s,
            mapTabs(s.panes, (t) => (t.path === path ? { ...t, dirty: false } : t)),
          ),
          liveContents,
          savedContents: { ...s.savedContents, [path]: content },
          pendingReload: path,
        };
      });
      sync.reloaded(path, content);
    },
    clearReload: () => set({ pendingReload: null }),
    requestFocus: (path) => set({ pendingFocus: path }),
    clearFocus: () => set({ pendingFocus: null }),
    adoptBuffer: (from, to) => set({ pendingAdopt: [{ from, to }] }),
    clearAdopt: () => set({ pendingAdopt: null }),
    markChangedOnDisk: (path) =>
      set((s) =>
        withPanes(
          s,
          mapTabs(s.panes, (t) => (t.path === path ? { ...t, changedOnDisk: true } : t)),
        ),
      ),
    clearChangedOnDisk: (path) =>
      set((s) =>
        withPanes(
          s,
          mapTabs(s.panes, (t) => (t.path === path ? { ...t, changedOnDisk: false } : t)),
        ),
      ),

    saveShown: sync.save,
    documentChanged: sync.changed,
    documentLoaded: sync.loaded,
    documentMoved: sync.moved,
    documentClosed: sync.closed,
    paneViewClosed: sync.paneGone,
  };
});

/** Pane 1's tabs that pane 0 lacks go to the end of pane 0; pane 0 keeps its active tab. */
function mergeSplit(panes: Panes): Panes {
  const extra = panes[1].tabs.filter((t) => !panes[0].tabs.some((o) => o.path === t.path));
  const tabs = [...panes[0].tabs, ...extra];
  const activeFilePath = panes[0].activeFilePath ?? tabs[0]?.path ?? null;
  return [{ tabs, activeFilePath }, emptyPane()];
}

/** Paths of dirty tabs across both panes, each counted once. */
export function dirtyPaths(
  panes: readonly EditorPane[],
  { includeScratch = true }: { includeScratch?: boolean } = {},
): string[] {
  const seen = new Set<string>();
  for (const pane of panes) {
    for (const tab of pane.tabs) {
      if (tab.dirty && (includeScratch || !tab.scratch)) seen.add(tab.path);
    }
  }
  return [...seen];
}

export function activeTab(state: Pick<EditorState, 'panes' | 'activePane'>): EditorTab | undefined {
  const pane = state.panes[state.activePane];
  return pane.tabs.find((t) => t.path === pane.activeFilePath);
}

/** The text a tab holds right now as far as the store knows it (live when dirty, else saved). */
export function storedText(
  state: Pick<EditorState, 'liveContents' | 'savedContents'>,
  path: string,
): string {
  return state.liveContents[path] ?? state.savedContents[path] ?? '';
}
