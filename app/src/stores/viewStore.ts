// The workbench overlays the frame opens from the activity bar and the shortcuts: search, source
// control, run and debug and About. Each view's own store takes its flag over
// when the view lands; the frame only needs one place to ask for them.

import { create } from 'zustand';

export type SearchMode = 'files' | 'content';
export type DebugStatus = 'idle' | 'running' | 'paused';

interface ViewState {
  searchOpen: boolean;
  searchMode: SearchMode;
  vcsOpen: boolean;
  debugOpen: boolean;
  aboutOpen: boolean;
  debugStatus: DebugStatus;
  openSearch(mode: SearchMode): void;
  closeSearch(): void;
  openVcs(): void;
  closeVcs(): void;
  openDebug(): void;
  closeDebug(): void;
  openAbout(): void;
  closeAbout(): void;
}

export const useViewStore = create<ViewState>((set) => ({
  searchOpen: false,
  searchMode: 'files',
  vcsOpen: false,
  debugOpen: false,
  aboutOpen: false,
  debugStatus: 'idle',
  openSearch: (mode) => set({ searchOpen: true, searchMode: mode }),
  closeSearch: () => set({ searchOpen: false }),
  openVcs: () => set({ vcsOpen: true }),
  closeVcs: () => set({ vcsOpen: false }),
  openDebug: () => set({ debugOpen: true }),
  closeDebug: () => set({ debugOpen: false }),
  openAbout: () => set({ aboutOpen: true }),
  closeAbout: () => set({ aboutOpen: false }),
}));
