// The desk's one-line notice shown over the workbench (the window list itself lands with the desk
// views).

import { create } from 'zustand';

interface DeskState {
  notice: string | null;
  showNotice(text: string): void;
  dismissNotice(): void;
}

export const useDeskStore = create<DeskState>((set) => ({
  notice: null,
  showNotice: (text) => set({ notice: text }),
  dismissNotice: () => set({ notice: null }),
}));
