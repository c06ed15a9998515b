// The tree as the rows it shows, top to bottom: a large folder has tens of thousands of entries,
// and only the rows in view are drawn, so the tree is laid out as one flat list of equal-height
// rows that a scroll position maps onto.

import type { WorkspaceTreeNode } from '../ipc/commands';

/** Every row is this tall (px); `.tree-row` in explorer.css gives the same height. */
export const ROW_HEIGHT = 22;

/** Rows drawn beyond each edge of the view, so a short scroll or a Tab never meets a gap. */
export const OVERSCAN_ROWS = 8;

export type TreeRow =
  | {
      kind: 'entry';
      key: string;
      node: WorkspaceTreeNode;
      depth: number;
      isRoot: boolean;
      open: boolean;
      /** The number of siblings, and this row's place among them (from 1), for assistive tools. */
      setSize: number;
      posInSet: number;
    }
  | { kind: 'new'; key: string; folder: string; depth: number; file: boolean }
  | { kind: 'note'; key: string; text: string; depth: number };

export interface NewEntry {
  folder: string;
  file: boolean;
}

/**
 * The rows of `tree` with the folders in `expanded` open (the root is open unless said otherwise):
 * under an open folder, the new-entry input first, then "Reading…" while it loads or "empty", then
 * its children.
 */
export function treeRows(
  tree: WorkspaceTreeNode,
  expanded: Record<string, boolean>,
  loading: Record<string, boolean>,
  adding: NewEntry | null,
): TreeRow[] {
  const rows: TreeRow[] = [];
  // Keys of rows that are not entries cannot clash with a path: no path holds a NUL.
  const visit = (node: WorkspaceTreeNode, depth: number, setSize: number, posInSet: number) => {
    const isRoot = depth === 0;
    const open = node.is_dir && (expanded[node.path] ?? isRoot);
    rows.push({ kind: 'entry', key: node.path, node, depth, isRoot, open, setSize, posInSet });
    if (!open) return;
    const children = node.children ?? [];
    const reading = loading[node.path] ?? false;
    const here = adding?.folder === node.path ? adding : null;
    if (here)
      rows.push({
        kind: 'new',
        key: `${node.path}\0new`,
        folder: node.path,
        depth: depth + 1,
        file: here.file,
      });
    if (reading)
      rows.push({ kind: 'note', key: `${node.path}\0note`, text: 'Reading…', depth: depth + 1 });
    else if (!node.truncated && children.length === 0 && !here)
      rows.push({ kind: 'note', key: `${node.path}\0note`, text: 'empty', depth: depth + 1 });
    children.forEach((child, i) => visit(child, depth + 1, children.length, i + 1));
  };
  visit(tree, 0, 1, 1);
  return rows;
}

/**
 * The rows to draw, [start, end), when the view shows `viewHeight` px of the rows beginning
 * `offset` px below the first one: those in view and OVERSCAN_ROWS more at each side.
 */
export function rowsInView(offset: number, viewHeight: number, count: number): [number, number] {
  const first = Math.floor(Math.max(0, offset) / ROW_HEIGHT);
  const last = Math.ceil((Math.max(0, offset) + Math.max(0, viewHeight)) / ROW_HEIGHT);
  return [
    Math.min(count, Math.max(0, first - OVERSCAN_ROWS)),
    Math.min(count, last + OVERSCAN_ROWS),
  ];
}
