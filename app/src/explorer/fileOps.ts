// File operations from the explorer and the reaction to files changing on disk. Failures of the
// operations go to the console only and leave the tree as it was.

import { errorText } from '../ipc/bridge';
import { fs } from '../ipc/commands';
import { joinPath, parentPath, samePath } from '../paths';
import { useEditorStore } from '../stores/editorStore';
import { useWorkspaceStore } from '../stores/workspaceStore';

/** What a rename or a new file gives: the path it made, or the sentence to show at the name. */
export type EntryOutcome = { path: string } | { error: string };

export async function renameEntry(
  oldPath: string,
  newName: string,
  onRenamed?: (from: string, to: string) => void,
): Promise<EntryOutcome> {
  const to = joinPath(parentPath(oldPath), newName);
  try {
    await fs.rename(oldPath, to);
  } catch (e) {
    console.warn('rename failed:', e);
    return { error: errorText(e) };
  }
  // The open buffer moves with the file, unsaved edits and all, as after Save As.
  useEditorStore.getState().followRename(oldPath, to);
  onRenamed?.(oldPath, to);
  await useWorkspaceStore.getState().refreshTree();
  return { path: to };
}

export async function deleteEntry(path: string): Promise<void> {
  useEditorStore.getState().close(path);
  try {
    await fs.remove(path);
  } catch (e) {
    console.warn('delete failed:', e);
    return;
  }
  await useWorkspaceStore.getState().refreshTree();
}

export async function createFile(folder: string, name: string): Promise<EntryOutcome> {
  const path = joinPath(folder, name);
  const root = useWorkspaceStore.getState().root;
  try {
    // Made only where nothing is yet: a new file never empties one that exists.
    if (!root) throw new Error('No workspace open');
    await fs.create(path, root);
  } catch (e) {
    console.warn('create file failed:', e);
    return { error: errorText(e) };
  }
  await useWorkspaceStore.getState().refreshTree();
  useEditorStore.getState().requestOpen(path);
  return { path };
}

export async function createFolder(folder: string, name: string): Promise<void> {
  try {
    await fs.mkdir(joinPath(folder, name));
  } catch (e) {
    console.warn('create folder failed:', e);
    return;
  }
  await useWorkspaceStore.getState().refreshTree();
}

export const RELOAD_DELAY_MS = 200;

/**
 * Runs `reload` once the events stop for RELOAD_DELAY_MS; never two at once, and events during a
 * running reload queue exactly one more.
 */
export function reloadScheduler(reload: () => Promise<void>): { poke(): void; dispose(): void } {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let running = false;
  let again = false;
  const run = async () => {
    timer = null;
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      await reload();
    } finally {
      running = false;
      if (again) {
        again = false;
        void run();
      }
    }
  };
  return {
    poke() {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void run(), RELOAD_DELAY_MS);
    },
    dispose() {
      if (timer) clearTimeout(timer);
      timer = null;
    },
  };
}

/** Brings the open buffers of changed paths up to date with the disk. */
export async function syncOpenFiles(changed: string[]): Promise<void> {
  const open = new Set<string>();
  for (const pane of useEditorStore.getState().panes) {
    for (const tab of pane.tabs)
      if (!tab.scratch && changed.some((c) => samePath(c, tab.path))) open.add(tab.path);
  }
  for (const path of open) {
    const isDirty = () =>
      useEditorStore.getState().panes.some((p) => p.tabs.some((t) => t.path === path && t.dirty));
    let content: string;
    try {
      content = await fs.read(path);
    } catch {
      // Gone or unreadable: a clean tab closes, unsaved edits stay with the tab marked.
      if (isDirty()) useEditorStore.getState().markChangedOnDisk(path);
      else useEditorStore.getState().closeInAllPanes(path);
      continue;
    }
    const editor = useEditorStore.getState();
    if (!editor.isOpenInAnyPane(path)) continue;
    if (editor.savedContents[path] === content) continue;
    if (isDirty()) editor.markChangedOnDisk(path);
    else editor.triggerReload(path, content);
  }
}

/** The fs:changed listener: the tree reloads after a pause, open buffers follow the disk. */
export function installFileChangeReaction(
  subscribe: typeof fs.onChanged = fs.onChanged,
): () => void {
  const scheduler = reloadScheduler(() => useWorkspaceStore.getState().refreshTree());
  let unlisten: (() => void) | null = null;
  let disposed = false;
  subscribe((paths) => {
    const list = Array.isArray(paths)
      ? paths.filter((p): p is string => typeof p === 'string')
      : [];
    scheduler.poke();
    void syncOpenFiles(list);
  }).then(
    (u) => (disposed ? u() : (unlisten = u)),
    () => undefined,
  );
  return () => {
    disposed = true;
    scheduler.dispose();
    unlisten?.();
  };
}
