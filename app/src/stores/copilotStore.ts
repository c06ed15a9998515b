// The part of the Copilot store the workbench frame relies on: whether the column is open and which
// page overlays are showing. The docked pane is a native view above the page, so while any overlay
// is announced the pane must be parked off-screen (the pane's own placement logic reads `parked`).

import { create } from 'zustand';
import { useDiagStore } from './diagStore';

// Safe mode runs without the Copilot pane.
const paneAllowed = () => useDiagStore.getState().mode !== 'safe';

interface CopilotState {
  open: boolean;
  overlays: string[];
  setOverlay(name: string, shown: boolean): void;
  togglePane(): void;
  openPane(): void;
  closePane(): void;
}

export const useCopilotStore = create<CopilotState>((set) => ({
  open: false,
  overlays: [],
  setOverlay: (name, shown) =>
    set((s) => {
      const has = s.overlays.includes(name);
      if (shown === has) return s;
      return { overlays: shown ? [...s.overlays, name] : s.overlays.filter((o) => o !== name) };
    }),
  togglePane: () => set((s) => ({ open: !s.open && paneAllowed() })),
  openPane: () => set({ open: paneAllowed() }),
  closePane: () => set({ open: false }),
}));

/** True while any page overlay is up: the docked pane must not cover it. */
export const paneParked = (s: Pick<CopilotState, 'overlays'>) => s.overlays.length > 0;
