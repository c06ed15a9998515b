// Puts every workbench store back to its start state between tests.

import { useAgentLayoutStore } from '../agent/layoutStore';
import { useConversationStore } from '../agent/conversationStore';
import { useSessionCacheStore } from '../agent/sessionCache';
import { useCopilotStore } from '../stores/copilotStore';
import { useDeskStore } from '../desk/deskStore';
import { resetScratchTimersForTests, useScratchStore } from '../stores/scratchStore';
import { useEditorStore, type EditorTab } from '../stores/editorStore';
import { usePanelStore } from '../stores/panelStore';
import { useViewStore } from '../stores/viewStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { resetSettingsStoreForTests } from '../settings/settingsStore';
import { useCloseStore } from '../workbench/closeStore';
import { useDevLogStore } from '../ipc/devlog';
import { resetDrivingForTests } from '../ipc/bridge';

const initial = [
  useAgentLayoutStore,
  useConversationStore,
  useSessionCacheStore,
  useCopilotStore,
  useDeskStore,
  useScratchStore,
  useEditorStore,
  usePanelStore,
  useViewStore,
  useWorkspaceStore,
  useCloseStore,
  useDevLogStore,
].map((store) => [store, store.getState()] as const);

export function resetStores(): void {
  for (const [store, state] of initial)
    (store as { setState(s: unknown, replace: true): void }).setState(state, true);
  resetSettingsStoreForTests();
  resetDrivingForTests();
  resetScratchTimersForTests();
}

type TabSeed = Partial<EditorTab> & { content?: string };

/** Puts tabs into the two editor panes; a dirty tab's `content` becomes its live text. */
export function openTabs(pane0: TabSeed[], pane1: TabSeed[] = []): void {
  const liveContents: Record<string, string> = {};
  const tab = ({ content, ...t }: TabSeed): EditorTab => {
    const made = { path: '/w/a.ts', dirty: false, ...t };
    if (made.dirty) liveContents[made.path] = content ?? '';
    return { name: made.path.split('/').pop() ?? '', ...made };
  };
  const pane = (tabs: EditorTab[]) => ({ tabs, activeFilePath: tabs[0]?.path ?? null });
  const panes = [pane(pane0.map(tab)), pane(pane1.map(tab))] as const;
  useEditorStore.setState({
    panes: [panes[0], panes[1]],
    split: pane1.length > 0,
    openFiles: panes[0].tabs,
    activeFilePath: panes[0].activeFilePath,
    liveContents,
  });
}
