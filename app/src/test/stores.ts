// Puts every workbench store back to its start state between tests.

import { useAgentStore } from '../stores/agentStore';
import { useCopilotStore } from '../stores/copilotStore';
import { useEditorStore, type EditorTab } from '../stores/editorStore';
import { usePanelStore } from '../stores/panelStore';
import { useViewStore } from '../stores/viewStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { resetSettingsStoreForTests } from '../settings/settingsStore';
import { useCloseStore } from '../workbench/closeStore';
import { useDevLogStore } from '../ipc/devlog';
import { resetDrivingForTests } from '../ipc/bridge';

const initial = [
  useAgentStore,
  useCopilotStore,
  useEditorStore,
  usePanelStore,
  useViewStore,
  useWorkspaceStore,
  useCloseStore,
  useDevLogStore,
].map((store) => [store, store.getState()] as const);

export function resetStores(): void {
  for (const [store, state] of initial) (store as { setState(s: unknown, replace: true): void }).setState(state, true);
  resetSettingsStoreForTests();
  resetDrivingForTests();
}

/** Puts tabs into the two editor panes. */
export function openTabs(pane0: Partial<EditorTab>[], pane1: Partial<EditorTab>[] = []): void {
  const tab = (t: Partial<EditorTab>): EditorTab => ({ path: '/w/a.ts', content: '', dirty: false, ...t });
  useEditorStore.setState({
    panes: [
      { tabs: pane0.map(tab), active: 0 },
      { tabs: pane1.map(tab), active: 0 },
    ],
    split: pane1.length > 0,
  });
}
