// What the workbench frame reads of the agent side: the panel's open state and layout and agent
// focus mode (the agent layout store), and whether any conversation waits on the user or is
// working. The conversations themselves load after the first paint (workbench/laterSide.ts); until
// then none waits or works, and afterwards the later side keeps this copy of the two counts.

import { create } from 'zustand';

export { dockedPanelWidth, rememberAgentFirst, useAgentLayoutStore } from '../agent/layoutStore';

export const useAgentActivityStore = create<{ waiting: number; working: number }>(() => ({
  waiting: 0,
  working: 0,
}));

/** Agent focus mode counts only while the panel is open. */
export const inAgentFocus = (s: { focusMode: boolean; panelOpen: boolean }) =>
  s.focusMode && s.panelOpen;
