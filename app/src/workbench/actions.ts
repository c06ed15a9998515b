// What the workbench's buttons and shortcuts do. One function per action so that the activity bar,
// the status bar and the key listener share them.

import { logEvent, logFailure } from '../ipc/devlog';
import { inAgentFocus, useAgentLayoutStore } from '../stores/agentStore';
import { useCopilotStore } from '../stores/copilotStore';
import { activeTab, useEditorStore } from '../stores/editorStore';
import { scratchPathOf, untitledName, useScratchStore } from '../stores/scratchStore';
import { scratchId } from '../editor/scratchPath';
import { openInNewWindow } from '../desk/desk';
import { usePanelStore } from '../stores/panelStore';
import { useViewStore } from '../stores/viewStore';
import { closeFolderChecked, pickFolder, switchToFolder } from '../explorer/folders';
import { saveActiveTabAs } from '../editor/saveAs';
import { useSettingsStore } from '../settings/settingsStore';
import { usePaletteStore } from '../palette/paletteStore';
import { matchShortcut, nextFontSize, type ShortcutAction } from './shortcuts';

export function toggleTerminal(): void {
  const agent = useAgentLayoutStore.getState();
  if (inAgentFocus(agent)) {
    agent.leaveFocusMode();
    usePanelStore.getState().openPanel();
  } else {
    usePanelStore.getState().togglePanel();
  }
}

export function openProblems(): void {
  const agent = useAgentLayoutStore.getState();
  if (inAgentFocus(agent)) agent.leaveFocusMode();
  usePanelStore.getState().openProblems();
}

export function showExplorer(): void {
  useAgentLayoutStore.getState().leaveFocusMode();
  // The explorer view takes focus when it mounts; the column itself is always there.
  document.querySelector<HTMLElement>('.explorer-column')?.focus();
}

export function agentActivity(): void {
  const agent = useAgentLayoutStore.getState();
  if (inAgentFocus(agent)) agent.toggleComposer();
  else agent.enterFocusMode();
}

export function agentComposerShortcut(): void {
  const agent = useAgentLayoutStore.getState();
  if (agent.panelOpen && agent.composerFocused) agent.closePanel();
  else agent.focusComposer();
}

/** Opens a folder in this window: the explorer's switch, guarded by the unsaved-files check. */
export async function openFolderPath(path: string): Promise<void> {
  await switchToFolder(path);
}

export async function pickAndOpenFolder(): Promise<void> {
  await pickFolder();
}

export async function closeFolder(): Promise<void> {
  await closeFolderChecked();
}

/** Ctrl+N: a new scratch buffer named "Untitled-N", opened and focused in the active pane. */
export function newScratch(): void {
  const store = useScratchStore.getState();
  const buffer = store.create(untitledName(store.items));
  openScratchBuffer(buffer.id);
  logEvent('editor', 'info', `New scratch: ${buffer.name}`);
}

/** Opens a stored scratch buffer (a closed one from the palette, too) as a tab and focuses it. */
export function openScratchBuffer(id: string): void {
  const buffer = useScratchStore.getState().get(id);
  if (!buffer) return;
  const path = scratchPathOf(id);
  const editor = useEditorStore.getState();
  if (!editor.isOpenInAnyPane(path)) editor.setLoaded(path, buffer.content);
  editor.openScratch(path, buffer.name);
  editor.requestFocus(path);
}

/**
 * Renames a scratch tab's buffer; when the extension changes, the buffer is reloaded so that its
 * language mode follows the new name.
 */
export function renameScratchTab(path: string, name: string): void {
  const scratch = useScratchStore.getState();
  const id = scratchId(path);
  const before = scratch.get(id)?.name;
  scratch.rename(id, name);
  const after = scratch.get(id)?.name;
  if (!after || after === before) return;
  const editor = useEditorStore.getState();
  editor.renameTab(path, after);
  if (extensionOf(after) !== extensionOf(before ?? '')) {
    editor.triggerReload(path, editor.liveContents[path] ?? editor.savedContents[path] ?? '');
  }
}

const extensionOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1);
};

export function newWindow(): void {
  void openInNewWindow(null);
}

/** Opens the active file again in the second pane. */
export function splitActiveEditor(): void {
  const editor = useEditorStore.getState();
  const tab = activeTab(editor);
  if (tab) editor.openToSide(tab.path);
}

export async function saveActiveAs(): Promise<void> {
  await saveActiveTabAs();
}

function changeFontSize(action: 'fontUp' | 'fontDown' | 'fontReset'): void {
  const settings = useSettingsStore.getState();
  const next = nextFontSize(action, settings.settings.fontSize);
  if (next !== settings.settings.fontSize)
    settings.save({ fontSize: next }).catch(logFailure('settings', 'save the font size'));
}

export function runShortcut(action: ShortcutAction): void {
  const views = useViewStore.getState();
  switch (action) {
    case 'toggleTerminal':
      return toggleTerminal();
    case 'openSettings':
      return useSettingsStore.getState().openPanel();
    case 'openFolder':
      return void pickAndOpenFolder();
    case 'newScratch':
      return newScratch();
    case 'newWindow':
      return newWindow();
    case 'saveAs':
      return void saveActiveAs();
    case 'goToFile':
      return views.openSearch('files');
    case 'searchContent':
      return views.openSearch('content');
    case 'agentComposer':
      return agentComposerShortcut();
    case 'runDebug':
      return views.openDebug();
    case 'sourceControl':
      return views.openVcs();
    case 'problems':
      return openProblems();
    case 'palette':
      return usePaletteStore.getState().openPalette();
    case 'fontUp':
    case 'fontDown':
    case 'fontReset':
      return changeFontSize(action);
    case 'splitEditor':
      return splitActiveEditor();
  }
}

/** One key listener on the window, in the capture phase, so editors cannot swallow the keys. */
export function installGlobalShortcuts(target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    const action = matchShortcut(e);
    if (!action) return;
    e.preventDefault();
    e.stopPropagation();
    runShortcut(action);
  };
  target.addEventListener('keydown', onKey, true);
  return () => target.removeEventListener('keydown', onKey, true);
}

export const toggleCopilot = () => useCopilotStore.getState().togglePane();
