// Whether the command palette shows. The shortcut, the frame's overlay list and the palette share it.

import { create } from 'zustand';

interface PaletteState {
  open: boolean;
  openPalette(): void;
  closePalette(): void;
}

export const usePaletteStore = create<PaletteState>((set) => ({
  open: false,
  openPalette: () => set({ open: true }),
  closePalette: () => set({ open: false }),
}));
