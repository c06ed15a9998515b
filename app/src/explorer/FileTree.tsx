// The folder tree: lazy truncated folders, the context menu with inline rename, new file and new
// folder, delete with its question, and reveal. The explorer column and the agent panel's file
// column both use it, each with its own open and rename callbacks. Only the rows in view are drawn
// (a folder may hold tens of thousands of entries); the row being edited and the focused row stay
// drawn while scrolled away, so neither the input nor the keyboard focus is lost.

import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import type { WorkspaceTreeNode } from '../ipc/commands';
import { isWindowsPath, samePath } from '../paths';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { createFile, createFolder, deleteEntry, renameEntry } from './fileOps';
import { fileIconColor } from './icons';
import { ROW_HEIGHT, treeRows, type TreeRow } from './treeRows';
import { useDismiss } from './useDismiss';
import { useRowWindow } from './useRowWindow';
import './explorer.css';

// `text` and `error` bring the input back with what was typed when the change was refused.
type EditTarget = (
  | { kind: 'rename'; path: string }
  | { kind: 'newFile' | 'newFolder'; folder: string }
) & { text?: string; error?: string };

interface MenuState {
  x: number;
  y: number;
  node: WorkspaceTreeNode;
  isRoot: boolean;
  confirmDelete: boolean;
}

export interface FileTreeProps {
  activePath: string | null;
  onOpen(path: string): void;
  onRenamed?(from: string, to: string): void;
}

interface TreeContext {
  edit: EditTarget | null;
  activePath: string | null;
  toggle(node: WorkspaceTreeNode): void;
  open(path: string): void;
  menu(e: MouseEvent, node: WorkspaceTreeNode, isRoot: boolean): void;
  commitEdit(text: string | null): void;
}

const MENU_WIDTH = 160;

export function FileTree({ activePath, onOpen, onRenamed }: FileTreeProps) {
  const tree = useWorkspaceStore((s) => s.tree);
  const pendingReveal = useWorkspaceStore((s) => s.pendingReveal);
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [loading, setLoading] = useState<Record<string, boolean>>({});
  const [edit, setEdit] = useState<EditTarget | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [rowsBox, setRowsBox] = useState<HTMLDivElement | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const focusedPath = useRef<string | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);

  const adding = edit && edit.kind !== 'rename' ? edit : null;
  const rows = useMemo(
    () =>
      tree
        ? treeRows(
            tree,
            expanded,
            loading,
            adding && { folder: adding.folder, file: adding.kind === 'newFile' },
          )
        : [],
    [tree, expanded, loading, adding],
  );
  const { range, scrollToRow } = useRowWindow(rowsBox, rows.length);
  // Reveal runs after the ancestors' expansion has been drawn, and needs the rows of that drawing.
  const rowsNow = useRef(rows);
  rowsNow.current = rows;

  const isExpanded = (path: string, isRoot: boolean) => expanded[path] ?? isRoot;

  const loadFolder = async (path: string) => {
    setLoading((l) => ({ ...l, [path]: true }));
    try {
      await useWorkspaceStore.getState().loadSubtree(path);
    } catch (e) {
      console.warn('workspace_subtree failed:', e);
    } finally {
      setLoading((l) => ({ ...l, [path]: false }));
    }
  };

  const toggle = (node: WorkspaceTreeNode) => {
    const isRoot = node.path === tree?.path;
    const next = !isExpanded(node.path, isRoot);
    setExpanded((x) => ({ ...x, [node.path]: next }));
    if (next && node.truncated && !loading[node.path]) void loadFolder(node.path);
  };

  // Reveal: expand each ancestor from the root down, loading truncated ones first, then scroll the
  // row to the middle of the view.
  useEffect(() => {
    if (!pendingReveal || !tree) return;
    let cancelled = false;
    const target = pendingReveal;
    (async () => {
      const sep = isWindowsPath(target) && target.includes('\\') ? '\\' : '/';
      if (!target.startsWith(tree.path)) throw new Error('outside the folder');
      const parts = target.slice(tree.path.length).split(sep).filter(Boolean);
      let folder = tree.path;
      for (const part of parts.slice(0, -1)) {
        folder = folder.endsWith(sep) ? folder + part : folder + sep + part;
        const node = findNode(useWorkspaceStore.getState().tree, folder);
        if (node?.truncated) await useWorkspaceStore.getState().loadSubtree(folder);
        if (cancelled) return;
        const opened = folder;
        setExpanded((x) => ({ ...x, [opened]: true }));
      }
      requestAnimationFrame(() => {
        if (cancelled) return;
        const index = rowsNow.current.findIndex(
          (r) => r.kind === 'entry' && r.node.path === target,
        );
        if (index >= 0) scrollToRow(index);
        useWorkspaceStore.getState().clearReveal();
      });
    })().catch(() => useWorkspaceStore.getState().clearReveal());
    return () => {
      cancelled = true;
    };
  }, [pendingReveal, tree, scrollToRow]);

  useDismiss(menu !== null, menuRef, closeMenu);

  if (!tree) return null;

  const commitEdit = (text: string | null) => {
    const target = edit;
    setEdit(null);
    const name = text?.trim() ?? '';
    if (!target || name === '') return;
    if (target.kind === 'newFolder') {
      void createFolder(target.folder, name);
      return;
    }
    const outcome =
      target.kind === 'rename'
        ? renameEntry(target.path, name, onRenamed)
        : createFile(target.folder, name);
    // A refused name (one already taken, say) is said where it was typed, to be corrected there.
    void outcome.then((result) => {
      if ('error' in result) setEdit({ ...target, text: name, error: result.error });
    });
  };

  const ctx: TreeContext = {
    edit,
    activePath,
    toggle,
    open: onOpen,
    commitEdit,
    menu: (e, node, isRoot) => {
      e.preventDefault();
      const x = e.clientX + MENU_WIDTH > window.innerWidth ? e.clientX - MENU_WIDTH : e.clientX;
      setMenu({ x, y: e.clientY, node, isRoot, confirmDelete: false });
    },
  };

  const startNew = (kind: 'newFile' | 'newFolder', folder: string) => {
    setMenu(null);
    setExpanded((x) => ({ ...x, [folder]: true }));
    setEdit({ kind, folder });
  };

  // The rows in view, and those that must stay drawn out of it: the one holding the name input
  // and the one with the keyboard focus.
  const keep = new Set<string>();
  if (edit) keep.add(edit.kind === 'rename' ? edit.path : `${edit.folder}\0new`);
  if (focusedPath.current) keep.add(focusedPath.current);
  const drawn: number[] = [];
  rows.forEach((row, i) => {
    if ((i >= range[0] && i < range[1]) || keep.has(row.key)) drawn.push(i);
  });
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    focusedPath.current = (e.target as HTMLElement).dataset.treePath ?? null;
  };
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) focusedPath.current = null;
  };

  return (
    <div className="file-tree" role="tree">
      <div
        className="file-tree-rows"
        ref={setRowsBox}
        style={{ height: rows.length * ROW_HEIGHT }}
        onFocus={onFocus}
        onBlur={onBlur}
      >
        {drawn.map((i) => (
          <RowItem key={rows[i].key} row={rows[i]} top={i * ROW_HEIGHT} ctx={ctx} />
        ))}
      </div>
      {menu && (
        <div
          ref={menuRef}
          className="menu tree-menu"
          role="menu"
          style={{ left: menu.x, top: menu.y }}
        >
          {menu.confirmDelete ? (
            <>
              <div className="menu-question">{`Delete ${menu.node.name}?`}</div>
              <button
                role="menuitem"
                className="menu-danger"
                onClick={() => {
                  setMenu(null);
                  void deleteEntry(menu.node.path);
                }}
              >
                Yes, delete
              </button>
              <button role="menuitem" onClick={() => setMenu(null)}>
                Cancel
              </button>
            </>
          ) : (
            <>
              {menu.node.is_dir && (
                <>
                  <button role="menuitem" onClick={() => startNew('newFile', menu.node.path)}>
                    New File
                  </button>
                  <button role="menuitem" onClick={() => startNew('newFolder', menu.node.path)}>
                    New Folder
                  </button>
                </>
              )}
              {menu.node.is_dir && !menu.isRoot && (
                <div className="menu-separator" role="separator" />
              )}
              {!menu.isRoot && (
                <>
                  <button
                    role="menuitem"
                    onClick={() => {
                      setMenu(null);
                      setEdit({ kind: 'rename', path: menu.node.path });
                    }}
                  >
                    Rename
                  </button>
                  <button role="menuitem" onClick={() => setMenu({ ...menu, confirmDelete: true })}>
                    Delete
                  </button>
                </>
              )}
            </>
          )}
        </div>
      )}
    </div>
  );
}

function findNode(node: WorkspaceTreeNode | null, path: string): WorkspaceTreeNode | null {
  if (!node) return null;
  if (node.path === path) return node;
  for (const child of node.children ?? []) {
    const found = findNode(child, path);
    if (found) return found;
  }
  return null;
}

function InlineInput({
  initial,
  onDone,
  depth,
  error,
}: {
  initial: string;
  onDone(text: string | null): void;
  depth: number;
  error?: string;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (text: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(text);
  };
  const input = (
    <input
      ref={ref}
      className="tree-input"
      style={{ marginLeft: depth === 0 ? 0 : undefined }}
      defaultValue={initial}
      aria-label="Name"
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') finish(e.currentTarget.value);
        else if (e.key === 'Escape') finish(null);
      }}
      onClick={(e) => e.stopPropagation()}
      // After a refusal, leaving the field gives the change up rather than asking again.
      onBlur={(e) => finish(error ? null : e.currentTarget.value)}
      aria-invalid={error ? true : undefined}
    />
  );
  if (!error) return input;
  return (
    <span className="tree-input-box">
      {input}
      <span className="tree-input-error" role="alert">
        {error}
      </span>
    </span>
  );
}

function RowItem({ row, top, ctx }: { row: TreeRow; top: number; ctx: TreeContext }) {
  const indent = row.depth * 16 + 8;
  if (row.kind === 'note') {
    return (
      <div className="tree-row tree-note" style={{ top, paddingLeft: indent }}>
        {row.text}
      </div>
    );
  }
  if (row.kind === 'new') {
    return (
      <div className="tree-row tree-new" style={{ top, paddingLeft: indent + (row.file ? 22 : 0) }}>
        <InlineInput
          initial={ctx.edit?.text ?? ''}
          error={ctx.edit?.error}
          depth={row.depth}
          onDone={ctx.commitEdit}
        />
      </div>
    );
  }

  const { node, depth, isRoot, open } = row;
  const renaming = ctx.edit?.kind === 'rename' && ctx.edit.path === node.path;
  const onKey = (e: KeyboardEvent, action: () => void) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      action();
    }
  };
  const name = renaming ? (
    <InlineInput
      initial={ctx.edit?.text ?? node.name}
      error={ctx.edit?.error}
      depth={depth}
      onDone={ctx.commitEdit}
    />
  ) : (
    <span className="tree-name">{node.name}</span>
  );
  const place = {
    'aria-level': depth + 1,
    'aria-setsize': row.setSize,
    'aria-posinset': row.posInSet,
    tabIndex: 0,
    'data-tree-path': node.path,
  };

  if (!node.is_dir) {
    const active = ctx.activePath !== null && samePath(ctx.activePath, node.path);
    return (
      <div
        className={`tree-row tree-file${active ? ' tree-row--active' : ''}`}
        role="treeitem"
        {...place}
        style={{ top, paddingLeft: indent + 22 }}
        title={node.path}
        onClick={() => !renaming && ctx.open(node.path)}
        onKeyDown={(e) => !renaming && onKey(e, () => ctx.open(node.path))}
        onContextMenu={(e) => ctx.menu(e, node, false)}
      >
        <span
          className="tree-file-icon"
          style={{ color: fileIconColor(node.name) }}
          aria-hidden="true"
        >
          ▤
        </span>
        {name}
      </div>
    );
  }

  return (
    <div
      className={`tree-row tree-folder${isRoot ? ' tree-root' : ''}`}
      role="treeitem"
      aria-expanded={open}
      {...place}
      style={{ top, paddingLeft: indent }}
      title={node.truncated ? `${node.path} — not read yet, expand to load` : node.path}
      onClick={() => !renaming && ctx.toggle(node)}
      onKeyDown={(e) => !renaming && onKey(e, () => ctx.toggle(node))}
      onContextMenu={(e) => ctx.menu(e, node, isRoot)}
    >
      <span className="tree-chevron" aria-hidden="true">
        {open ? '▾' : '▸'}
      </span>
      <span
        className={`tree-folder-icon${open ? ' tree-folder-icon--open' : ''}`}
        aria-hidden="true"
      />
      {name}
    </div>
  );
}
