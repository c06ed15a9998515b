// The explorer column's body: the open folder's tree, opening files in the active pane.

import { useEditorStore } from '../stores/editorStore';
import { FileTree } from './FileTree';

export default function ExplorerView() {
  const activePath = useEditorStore((s) => s.activeFilePath);
  return (
    <FileTree
      activePath={activePath}
      onOpen={(path) => useEditorStore.getState().requestOpen(path)}
    />
  );
}
