// The open folder as the workbench frame sees it. The explorer (a later view) owns opening,
// reloading and the tree; the frame only reads the root, the loading flag and the error.

import { create } from 'zustand';
import type { WorkspaceTreeNode } from '../ipc/commands';

interface WorkspaceState {
  root: string | null;
  tree: WorkspaceTreeNode | null;
  loading: boolean;
  error: string | null;
  setOpening(root: string): void;
  setOpened(root: string, tree: WorkspaceTreeNode): void;
  setFailed(error: string): void;
  setClosed(): void;
}

export const useWorkspaceStore = create<WorkspaceState>((set) => ({
  root: null,
  tree: null,
  loading: false,
  error: null,
  setOpening: (root) => set({ root, loading: true, error: null }),
  setOpened: (root, tree) => set({ root, tree, loading: false, error: null }),
  setFailed: (error) => set({ loading: false, error }),
  setClosed: () => set({ root: null, tree: null, loading: false, error: null }),
}));

export { baseName } from '../paths';
