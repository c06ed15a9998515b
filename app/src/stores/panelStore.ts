// The bottom panel under the editor panes: its open state, height and mode, and the terminal tabs
// the terminal view shows in it. Layout lives in memory only and starts afresh with each load.

import { create } from 'zustand';

export type PanelMode = 'terminal' | 'problems' | 'devlog' | 'copilot' | 'cost';

/** A running terminal as the panel holds it; the terminal transport provides it. */
export interface PanelSession {
  close(): void;
}

export interface TerminalTab {
  id: string;
  title: string;
  session: PanelSession;
}

export const PANEL_MIN_HEIGHT = 80;
export const PANEL_MAX_HEIGHT = 800;

interface PanelState {
  tabs: TerminalTab[];
  activeId: string | null;
  panelOpen: boolean;
  panelHeight: number;
  panelMode: PanelMode;
  addTab(tab: TerminalTab): void;
  closeTab(id: string): void;
  setActive(id: string): void;
  togglePanel(): void;
  openPanel(): void;
  setPanelHeight(height: number): void;
  setPanelMode(mode: PanelMode): void;
  openProblems(): void;
  openCopilotDiagnostics(): void;
}

export const usePanelStore = create<PanelState>((set, get) => ({
  tabs: [],
  activeId: null,
  panelOpen: false,
  panelHeight: 220,
  panelMode: 'terminal',

  addTab: (tab) =>
    set((s) => ({
      tabs: [...s.tabs, tab],
      activeId: tab.id,
      panelOpen: true,
      panelMode: 'terminal',
    })),
  closeTab: (id) => {
    const tab = get().tabs.find((t) => t.id === id);
    tab?.session.close();
    set((s) => {
      const tabs = s.tabs.filter((t) => t.id !== id);
      return { tabs, activeId: tabs.length ? tabs[tabs.length - 1].id : null };
    });
  },
  setActive: (id) => set({ activeId: id, panelOpen: true }),
  togglePanel: () => set((s) => ({ panelOpen: !s.panelOpen })),
  openPanel: () => set({ panelOpen: true }),
  setPanelHeight: (height) =>
    set({
      panelHeight: Math.round(
        Math.min(
          PANEL_MAX_HEIGHT,
          Math.max(PANEL_MIN_HEIGHT, Number.isFinite(height) ? height : 220),
        ),
      ),
    }),
  setPanelMode: (mode) => set({ panelMode: mode, panelOpen: true }),
  openProblems: () => set({ panelMode: 'problems', panelOpen: true }),
  openCopilotDiagnostics: () => set({ panelMode: 'copilot', panelOpen: true }),
}));
