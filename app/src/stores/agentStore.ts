// What the workbench frame reads of the agent side: the panel's open state and layout and agent
// focus mode (the agent layout store), whether any conversation waits on the user or is working,
// and whether the panel shows one. The conversations themselves load after the first paint (workbench/laterSide.ts); until
// then none waits or works, and afterwards the later side keeps this copy of the two counts.

import { create } from 'zustand';

export { dockedPanelWidth, rememberAgentFirst, useAgentLayoutStore } from '../agent/layoutStore';

export const useAgentActivityStore = create<{
  waiting: number;
  working: number;
  /** The panel shows a conversation (else, with a folder, its kickoff form). */
  conversationShown: boolean;
}>(() => ({
  waiting: 0,
  working: 0,
  conversationShown: false,
}));

/** Agent focus mode counts only while the panel is open. */
export const inAgentFocus = (s: { focusMode: boolean; panelOpen: boolean }) =>
  s.focusMode && s.panelOpen;
