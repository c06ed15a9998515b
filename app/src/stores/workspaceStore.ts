// The open folder: its path as it was opened, the tree the desktop program built, the loading flag
// and the last open failure, plus a path waiting to be revealed in the explorer. Opening asks the
// desk first whether another window holds the folder.

import { create } from 'zustand';
import { desk, workspace, type WorkspaceTreeNode } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { logFailure } from '../ipc/devlog';
import { foldPath, isWindowsPath } from '../paths';
import { heldElsewhereText, useDeskStore } from '../desk/deskStore';
import { setUpProjectMemory } from '../settings/projectMemory';

interface WorkspaceState {
  /** The folder path as it was opened (not normalised), or null. */
  root: string | null;
  /** The tree's root node, or null. */
  tree: WorkspaceTreeNode | null;
  loading: boolean;
  error: string | null;
  pendingReveal: string | null;
  openWorkspace(path: string): Promise<void>;
  refreshTree(): Promise<void>;
  loadSubtree(path: string): Promise<void>;
  closeWorkspace(): Promise<void>;
  revealPath(path: string): void;
  clearReveal(): void;
  setError(text: string | null): void;
  /** Only `loading` shows the folder being opened: root and tree stay until it has opened. */
  setOpening(root: string): void;
  setOpened(root: string, tree: WorkspaceTreeNode): void;
  setFailed(error: string): void;
  setClosed(): void;
}

interface ClaimAnswer {
  ok?: boolean;
  window?: string | null;
}

// A later open wins: an answer for a folder the user has since left is dropped.
let openToken = 0;

export const useWorkspaceStore = create<WorkspaceState>((set, get) => ({
  root: null,
  tree: null,
  loading: false,
  error: null,
  pendingReveal: null,

  openWorkspace: async (path) => {
    const token = ++openToken;
    let claim: ClaimAnswer | null = null;
    try {
      claim = (await desk.claim(path)) as ClaimAnswer | null;
    } catch {
      // A claim that cannot be made never blocks opening.
    }
    if (token !== openToken) return;
    if (claim && claim.ok === false) {
      const forward = logFailure('desk', 'bring the window that has the folder open forward');
      if (claim.window) desk.focus(claim.window).catch(forward);
      useDeskStore.getState().say(heldElsewhereText());
      return;
    }
    get().setOpening(path);
    try {
      const tree = await workspace.open(path);
      if (token !== openToken) return;
      get().setOpened(path, tree);
      void setUpProjectMemory(path);
    } catch (e) {
      if (token !== openToken) return;
      get().setFailed(errorText(e));
      // The folder still open keeps the claim that was made for the one that did not open.
      desk.claim(get().root).catch(logFailure('desk', 'claim the folder that is still open'));
    }
  },

  refreshTree: async () => {
    if (!get().root) return;
    try {
      const tree = await workspace.refresh();
      if (get().root) set({ tree });
    } catch (e) {
      console.warn('workspace_refresh failed:', e);
    }
  },

  loadSubtree: async (path) => {
    if (!get().root) return;
    const node = await workspace.subtree(path);
    const tree = get().tree;
    if (tree) set({ tree: mergeSubtree(tree, path, node) });
  },

  closeWorkspace: async () => {
    openToken += 1;
    await workspace.close().catch(logFailure('workspace', 'close the folder'));
    get().setClosed();
    desk.claim(null).catch(logFailure('desk', 'give up the claim on the folder'));
  },

  revealPath: (path) => set({ pendingReveal: path }),
  clearReveal: () => set({ pendingReveal: null }),
  setError: (error) => set({ error }),
  // The title, the status bar, the session and the agent side follow `root`: it changes only once
  // the new folder has opened, so a failed open leaves the one before in place, whole.
  setOpening: () => set({ loading: true, error: null }),
  setOpened: (root, tree) => set({ root, tree, loading: false, error: null }),
  setFailed: (error) => set({ loading: false, error }),
  setClosed: () =>
    set({ root: null, tree: null, loading: false, error: null, pendingReveal: null }),
}));

/**
 * True when `inner` is `outer` or lies below it (a whole-name prefix, not a text prefix), compared
 * after "." and ".." are folded: "/w/../../etc/x" is not inside "/w".
 */
export function isWithin(outerPath: string, innerPath: string): boolean {
  const outer = foldPath(outerPath);
  const inner = foldPath(innerPath);
  if (inner === outer) return true;
  if (!inner.startsWith(outer)) return false;
  const next = inner[outer.length];
  const last = outer[outer.length - 1];
  const isSep = (c: string | undefined) => c === '/' || (c === '\\' && isWindowsPath(outer));
  return isSep(next) || isSep(last);
}

/**
 * Puts `replacement` in place of the node at `target`. Only the branch leading to the target is
 * copied, so every untouched node keeps its identity and the tree view re-renders only that branch.
 */
export function mergeSubtree(
  node: WorkspaceTreeNode,
  target: string,
  replacement: WorkspaceTreeNode,
): WorkspaceTreeNode {
  if (node.path === target) return replacement;
  if (!node.children || !isWithin(node.path, target)) return node;
  let changed = false;
  const children = node.children.map((child) => {
    if (!isWithin(child.path, target)) return child;
    const merged = mergeSubtree(child, target, replacement);
    if (merged !== child) changed = true;
    return merged;
  });
  return changed ? { ...node, children } : node;
}

export { baseName } from '../paths';
