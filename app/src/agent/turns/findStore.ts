// The find bar of the conversation on show: open or not, and the text looked for. Turns read the
// text to open folded answers, notes and steps that hold a match.

import { create } from 'zustand';

interface FindState {
  open: boolean;
  query: string;
  show(): void;
  hide(): void;
  setQuery(query: string): void;
}

export const useFindStore = create<FindState>((set) => ({
  open: false,
  query: '',
  show: () => set({ open: true }),
  hide: () => set({ open: false, query: '' }),
  setQuery: (query) => set({ query }),
}));

/** The text looked for while the bar is open, else "". */
export const activeQuery = (s: FindState) => (s.open ? s.query : '');
