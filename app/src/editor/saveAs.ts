// Save As for a tab of either pane: the pane's own document when it shows the tab, otherwise the
// text the store holds for that tab. Ctrl+S comes here too, since a scratch buffer has no file of
// its own to be saved to.

import { fs } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { dialog, pathPlugin } from '../ipc/plugins';
import { logEvent } from '../ipc/devlog';
import { baseName, joinPath } from '../paths';
import { storedText, useEditorStore, type PaneId } from '../stores/editorStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { useScratchStore } from '../stores/scratchStore';
import { isScratchPath, scratchId } from './scratchPath';
import { paneView } from './views';

export async function saveTabAs(
  path: string,
  pane: PaneId = useEditorStore.getState().activePane,
): Promise<void> {
  const editor = useEditorStore.getState();
  const tab = editor.panes[pane].tabs.find((t) => t.path === path);
  if (!tab) return;
  const view = paneView(pane);
  const content = view && view.path === path ? view.text() : storedText(editor, path);
  const name = tab.scratch ? tab.name || 'Untitled' : baseName(path);

  let folder = useWorkspaceStore.getState().root;
  if (!folder) folder = await pathPlugin.homeDir().catch(() => null);
  const defaultPath = folder ? joinPath(folder, name) : name;
  const target = await dialog.save({ title: 'Save As', defaultPath }).catch(() => null);
  if (!target) return;
  try {
    await fs.write(target, content);
  } catch (e) {
    logEvent('editor', 'error', `Save As failed: ${errorText(e)}`);
    return;
  }
  const store = useEditorStore.getState();
  if (target !== path) store.adoptBuffer(path, target);
  store.replaceTabWithFile(path, target, content);
  if (isScratchPath(path)) {
    useScratchStore.getState().remove(scratchId(path));
    logEvent('editor', 'info', `Saved scratch as ${target}`);
  } else {
    logEvent('editor', 'info', `Saved as ${target}`);
  }
  void useWorkspaceStore.getState().refreshTree();
}

export async function saveActiveTabAs(): Promise<void> {
  const editor = useEditorStore.getState();
  const path = editor.panes[editor.activePane].activeFilePath;
  if (path) await saveTabAs(path, editor.activePane);
}

/** Ctrl+S in a pane: the file it shows is saved by the editor store, a scratch buffer as a file. */
export async function savePane(pane: PaneId): Promise<void> {
  const path = paneView(pane)?.path;
  if (path && isScratchPath(path)) await saveActiveTabAs();
  else await useEditorStore.getState().saveShown(pane);
}
