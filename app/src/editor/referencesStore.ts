// The references of the symbol last asked about (Shift+F12): the panel opens at once in its
// loading state and fills in when the server answers. A failure reads as no references.

import { create } from 'zustand';
import { lsp } from '../ipc/lsp';
import { locations, type Location } from './lspFeatures';

interface ReferencesState {
  open: boolean;
  loading: boolean;
  /** The start of each reference, zero-based, in the order the server gave them. */
  results: Location[];
  /** Opens the panel and asks the server for the references at a position of `path`. */
  find(path: string, line: number, character: number): Promise<void>;
  close(): void;
}

// Each search has its number, so an answer that comes after a newer search (or a close) is dropped.
let searches = 0;

export const useReferencesStore = create<ReferencesState>((set) => ({
  open: false,
  loading: false,
  results: [],
  find: async (path, line, character) => {
    const search = ++searches;
    set({ open: true, loading: true, results: [] });
    const results = await lsp.references(path, line, character).then(locations, () => []);
    if (search === searches) set({ loading: false, results });
  },
  close: () => {
    searches += 1;
    set({ open: false, loading: false, results: [] });
  },
}));
