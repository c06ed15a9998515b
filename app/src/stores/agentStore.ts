// What the workbench frame reads of the agent side: the panel's open state and layout and agent
// focus mode (the agent layout store), and whether any conversation waits on the user or is
// working (the conversation store). This module keeps the frame's import path.

export { useAgentLayoutStore } from '../agent/layoutStore';
export { useConversationStore } from '../agent/conversationStore';

/** Agent focus mode counts only while the panel is open. */
export const inAgentFocus = (s: { focusMode: boolean; panelOpen: boolean }) =>
  s.focusMode && s.panelOpen;
