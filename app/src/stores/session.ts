// Saving the editor session (open folder, open files, active file) so the next start can restore
// it. Called on close; the session views extend it with restore and autosave.

import { session } from '../ipc/commands';
import { useEditorStore } from './editorStore';
import { useWorkspaceStore } from './workspaceStore';

export async function saveSession(): Promise<void> {
  const editor = useEditorStore.getState();
  const openFiles: string[] = [];
  // Only pane 0 is kept: the split is not part of a session.
  for (const pane of editor.panes.slice(0, 1)) {
    for (const tab of pane.tabs) {
      if (!tab.scratch && !openFiles.includes(tab.path)) openFiles.push(tab.path);
    }
  }
  const active = editor.panes[0].tabs.find((t) => t.path === editor.panes[0].activeFilePath);
  await session.save({
    workspacePath: useWorkspaceStore.getState().root,
    openFiles,
    activeFile: active && !active.scratch ? active.path : null,
  });
}
