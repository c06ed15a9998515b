// The search overlay's state: going to a file by name and searching file contents. The overlay's
// open flag and mode live in the view store the frame reads; this store holds the query, the results
// and the debounce that turns typing into one search.

import { create } from 'zustand';
import { search, type ContentMatch } from '../ipc/commands';
import { isWindowsPath } from '../paths';
import { inAgentFocus, useAgentLayoutStore } from '../stores/agentStore';
import { useEditorStore } from '../stores/editorStore';
import { useViewStore, type SearchMode } from '../stores/viewStore';
import { useWorkspaceStore } from '../stores/workspaceStore';

export const FILE_LIMIT = 100;
export const CONTENT_LIMIT = 300;
export const SEARCH_DELAY_MS = 200;

interface SearchState {
  query: string;
  fileResults: string[];
  contentResults: ContentMatch[];
  searching: boolean;
  /** Enter came before the results of the query shown: the first result opens when they come. */
  openWhenReady: boolean;
  /** The file to open now that the awaited results came. */
  readyToOpen: string | null;
  openPanel(mode?: SearchMode): void;
  closePanel(): void;
  setMode(mode: SearchMode): void;
  setQuery(text: string): void;
  clear(): void;
  /** Enter in Go to File: the first result when the shown query's results are in, else null and
   *  the first result is put in `readyToOpen` once they arrive. */
  acceptFirstFile(): string | null;
  searchFiles(query: string): Promise<void>;
  searchContent(root: string, query: string): Promise<void>;
  /** Runs the shown tab's search SEARCH_DELAY_MS after the last call. */
  scheduleSearch(): void;
}

let timer: ReturnType<typeof setTimeout> | null = null;
// Only the newest search may write results: an older answer arriving late is dropped.
let generation = 0;

const EMPTY = {
  query: '',
  fileResults: [],
  contentResults: [],
  searching: false,
  openWhenReady: false,
  readyToOpen: null,
} satisfies Partial<SearchState>;

export const useSearchStore = create<SearchState>((set, get) => ({
  ...EMPTY,

  openPanel: (mode = 'files') => useViewStore.getState().openSearch(mode),
  closePanel: () => {
    if (timer) clearTimeout(timer);
    timer = null;
    set({ openWhenReady: false, readyToOpen: null });
    useViewStore.getState().closeSearch();
  },
  setMode: (mode) => {
    get().clear();
    useViewStore.getState().openSearch(mode);
  },
  setQuery: (query) => set({ query, openWhenReady: false }),
  clear: () => {
    generation += 1;
    set(EMPTY);
  },
  acceptFirstFile: () => {
    const { searching, fileResults } = get();
    if (timer === null && !searching) return fileResults[0] ?? null;
    set({ openWhenReady: true });
    return null;
  },

  searchFiles: async (query) => {
    const mine = ++generation;
    if (query.trim() === '') {
      set({ fileResults: [], searching: false, openWhenReady: false });
      return;
    }
    set({ searching: true });
    let results: string[] = [];
    try {
      const answer = await search.files(query, FILE_LIMIT);
      results = Array.isArray(answer) ? answer : [];
    } catch {
      results = [];
    }
    if (mine !== generation) return;
    const open = get().openWhenReady
      ? { openWhenReady: false, readyToOpen: results[0] ?? null }
      : {};
    set({ fileResults: results, searching: false, ...open });
  },

  searchContent: async (root, query) => {
    const mine = ++generation;
    if (query.trim() === '') {
      set({ contentResults: [], searching: false });
      return;
    }
    set({ searching: true, contentResults: [] });
    let results: ContentMatch[] = [];
    try {
      const answer = await search.content(root, query, {
        caseSensitive: false,
        includePattern: null,
        excludePattern: null,
        maxResults: CONTENT_LIMIT,
        useRegex: false,
        wholeWord: false,
      });
      results = Array.isArray(answer) ? answer : [];
    } catch {
      results = [];
    }
    if (mine === generation) set({ contentResults: results, searching: false });
  },

  scheduleSearch: () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      const { query } = get();
      if (useViewStore.getState().searchMode === 'files') {
        void get().searchFiles(query);
        return;
      }
      const root = useWorkspaceStore.getState().root;
      if (root) void get().searchContent(root, query);
    }, SEARCH_DELAY_MS);
  },
}));

export interface ContentGroup {
  path: string;
  matches: ContentMatch[];
}

/** Matches grouped by path, in order of each path's first match. */
export function groupMatches(matches: readonly ContentMatch[]): ContentGroup[] {
  const groups = new Map<string, ContentMatch[]>();
  for (const m of matches) {
    const list = groups.get(m.path);
    if (list) list.push(m);
    else groups.set(m.path, [m]);
  }
  return [...groups].map(([path, list]) => ({ path, matches: list }));
}

/** A match's path as shown: without the open folder and the separator after it. */
export function relativeToRoot(path: string, root: string | null): string {
  if (!root) return path;
  const withSep = root.endsWith('/') || root.endsWith('\\') ? root : `${root}/`;
  if (path.startsWith(withSep)) return path.slice(withSep.length);
  const winSep = `${root}\\`;
  return isWindowsPath(root) && path.startsWith(winSep) ? path.slice(winSep.length) : path;
}

/** Opens a result (an absolute path) at its line: on the agent stage in agent focus mode. */
export function openResult(path: string, line?: number): void {
  const agent = useAgentLayoutStore.getState();
  if (inAgentFocus(agent)) {
    agent.setStageFile(path, line ?? null);
  } else {
    const editor = useEditorStore.getState();
    editor.requestOpen(path);
    editor.requestFocus(path);
    if (line) editor.goToLine(line, path);
  }
  useSearchStore.getState().closePanel();
}
