// What the workbench frame reads of the agent side (the panel's open state and layout, agent focus
// mode, whether any conversation waits on the user or is working) lives in the conversation store
// of the agent folder; this module keeps the frame's import path.

export { useAgentStore, type AgentState } from '../agent/store';

/** Agent focus mode counts only while the panel is open. */
export const inAgentFocus = (s: { focusMode: boolean; panelOpen: boolean }) =>
  s.focusMode && s.panelOpen;
