// The editor panes as the workbench frame needs them: tabs with their dirty state, the split and
// its ratio, the cursor. The editor view (a later issue) fills the tabs and owns the text.

import { create } from 'zustand';
import { fs } from '../ipc/commands';
import { errorText } from '../ipc/bridge';

export interface EditorTab {
  path: string;
  content: string;
  dirty: boolean;
  /** Scratch buffers are kept by the scratch store, never written to a file path. */
  scratch?: boolean;
  /** For a scratch buffer, its name (its extension decides the language). */
  name?: string;
}

export interface EditorPane {
  tabs: EditorTab[];
  active: number;
}

export interface SaveFailure {
  path: string;
  error: string;
}

interface EditorState {
  panes: [EditorPane, EditorPane];
  split: boolean;
  splitRatio: number;
  activePane: 0 | 1;
  cursor: { line: number; column: number };
  /** A line the active editor should move its cursor to; the editor clears it once done. */
  lineRequest: number | null;
  setSplitRatio(ratio: number): void;
  setSplit(split: boolean): void;
  goToLine(line: number): void;
  /** Saves one tab's buffer to its file; every pane holding that path becomes clean. */
  saveTab(path: string): Promise<void>;
  /** Saves every dirty file tab once; answers the files that could not be saved. */
  saveAllDirty(): Promise<SaveFailure[]>;
}

const emptyPane = (): EditorPane => ({ tabs: [], active: 0 });

export const SPLIT_MIN = 0.2;
export const SPLIT_MAX = 0.8;

export const useEditorStore = create<EditorState>((set, get) => ({
  panes: [emptyPane(), emptyPane()],
  split: false,
  splitRatio: 0.5,
  activePane: 0,
  cursor: { line: 1, column: 1 },
  lineRequest: null,

  setSplitRatio: (ratio) =>
    set({ splitRatio: Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, Number.isFinite(ratio) ? ratio : 0.5)) }),
  setSplit: (split) => set({ split }),
  goToLine: (line) => set({ lineRequest: line }),

  saveTab: async (path) => {
    const tab = findTab(get().panes, path);
    if (!tab || tab.scratch) return;
    await fs.write(path, tab.content);
    set((state) => ({
      panes: state.panes.map((pane) => ({
        ...pane,
        tabs: pane.tabs.map((t) => (t.path === path && !t.scratch ? { ...t, dirty: false } : t)),
      })) as [EditorPane, EditorPane],
    }));
  },

  saveAllDirty: async () => {
    const failures: SaveFailure[] = [];
    for (const path of dirtyPaths(get().panes, { includeScratch: false })) {
      try {
        await get().saveTab(path);
      } catch (e) {
        failures.push({ path, error: errorText(e) });
      }
    }
    return failures;
  },
}));

function findTab(panes: EditorPane[], path: string): EditorTab | undefined {
  for (const pane of panes) {
    const tab = pane.tabs.find((t) => t.path === path);
    if (tab) return tab;
  }
  return undefined;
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
  return pane.tabs[pane.active];
}
