// What the workbench frame reads of the agent side: the panel's open state and layout, agent focus
// mode, and whether any conversation waits on the user or is working. The conversation store
// proper (conversations, turns, sessions) extends this store.

import { create } from 'zustand';

interface AgentState {
  panelOpen: boolean;
  focusMode: boolean;
  layout: string;
  composerOpen: boolean;
  composerFocused: boolean;
  waiting: number;
  working: number;
  openPanel(): void;
  closePanel(): void;
  enterFocusMode(): void;
  leaveFocusMode(): void;
  toggleComposer(): void;
  focusComposer(): void;
}

export const useAgentStore = create<AgentState>((set) => ({
  panelOpen: false,
  focusMode: false,
  layout: 'docked',
  composerOpen: true,
  composerFocused: false,
  waiting: 0,
  working: 0,
  openPanel: () => set({ panelOpen: true }),
  closePanel: () => set({ panelOpen: false, composerFocused: false }),
  enterFocusMode: () => set({ focusMode: true, panelOpen: true, layout: 'focus' }),
  leaveFocusMode: () => set({ focusMode: false, layout: 'docked' }),
  toggleComposer: () => set((s) => ({ composerOpen: !s.composerOpen })),
  focusComposer: () => set({ panelOpen: true, composerOpen: true, composerFocused: true }),
}));

/** Agent focus mode counts only while the panel is open. */
export const inAgentFocus = (s: Pick<AgentState, 'focusMode' | 'panelOpen'>) => s.focusMode && s.panelOpen;
