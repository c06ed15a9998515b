// The opener the agent views hand to the Markdown view: a referenced path is resolved inside the
// opened folder only, checked on disk, and opened in the editor at its line.

import { fs } from '../../ipc/commands';
import { useEditorStore } from '../../stores/editorStore';
import { type FileRef, resolveInWorkspace } from './fileRef';
import type { FileOpener } from './MarkdownView';

export function workspaceOpener(root: string | null): FileOpener {
  return async (ref: FileRef) => {
    if (!root) return false;
    const path = resolveInWorkspace(root, ref.path);
    if (!path) return false;
    let found = false;
    try {
      const [stat] = await fs.stat([path]);
      found = !!stat && stat.exists && !stat.isDir;
    } catch {
      found = false;
    }
    if (!found) return false;
    const editor = useEditorStore.getState();
    editor.requestOpen(path);
    if (ref.line !== null) editor.goToLine(ref.line, path);
    return true;
  };
}
