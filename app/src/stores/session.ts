// Saving the editor session (open folder, open files, active file) so the next start can restore
// it. Called on close; the session views extend it with restore and autosave.

import { session } from '../ipc/commands';
import { activeTab, useEditorStore } from './editorStore';
import { useWorkspaceStore } from './workspaceStore';

export async function saveSession(): Promise<void> {
  const editor = useEditorStore.getState();
  const openFiles: string[] = [];
  for (const pane of editor.panes) {
    for (const tab of pane.tabs) {
      if (!tab.scratch && !openFiles.includes(tab.path)) openFiles.push(tab.path);
    }
  }
  const active = activeTab(editor);
  await session.save({
    workspacePath: useWorkspaceStore.getState().root,
    openFiles,
    activeFile: active && !active.scratch ? active.path : null,
  });
}
