// Save As for a tab of either pane: the pane's own document when it shows the tab, otherwise the
// text the store holds for that tab.

import { fs, scratch } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { dialog, pathPlugin } from '../ipc/plugins';
import { logEvent } from '../ipc/devlog';
import { baseName, joinPath } from '../paths';
import {
  isScratchPath,
  SCRATCH_PREFIX,
  storedText,
  useEditorStore,
  type PaneId,
} from '../stores/editorStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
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
    scratch.remove(path.slice(SCRATCH_PREFIX.length)).catch(() => undefined);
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
