// "Send to Copilot" reads the editor as it stands: the active pane's tabs first, then the other
// pane's, the selection of the file in front, and each tab's text as the person sees it.

import { isScratchPath, storedText, useEditorStore } from '../stores/editorStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { acceptedTypes } from './acceptedTypes';
import { gatherSend, type SendContext } from './gather';

export async function gatherFromEditor(paneOpen: boolean): Promise<SendContext> {
  const types = await acceptedTypes(paneOpen);
  const editor = useEditorStore.getState();
  const active = editor.panes[editor.activePane];
  const other = editor.panes[editor.activePane === 0 ? 1 : 0];
  return gatherSend({
    root: useWorkspaceStore.getState().root,
    tabs: [...active.tabs, ...other.tabs],
    activePath: active.activeFilePath,
    selection: editor.selection,
    text: (path) => storedText(editor, path),
    isScratch: isScratchPath,
    types,
  });
}
