// The folder tree: lazy truncated folders, the context menu with inline rename, new file and new
// folder, delete with its question, and reveal. The explorer column and the agent panel's file
// column both use it, each with its own open and rename callbacks.

import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import type { WorkspaceTreeNode } from '../ipc/commands';
import { isWindowsPath, samePath } from '../paths';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { createFile, createFolder, deleteEntry, renameEntry } from './fileOps';
import { fileIconColor } from './icons';
import { useDismiss } from './useDismiss';
import './explorer.css';

type EditTarget =
  | { kind: 'rename'; path: string }
  | { kind: 'newFile' | 'newFolder'; folder: string };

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
  expanded: Record<string, boolean>;
  loading: Record<string, boolean>;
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
  const rootRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => setMenu(null), []);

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

  // Reveal: expand each ancestor from the root down, loading truncated ones first, then centre the row.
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
        const rows = rootRef.current?.querySelectorAll<HTMLElement>('[data-tree-path]') ?? [];
        for (const row of rows)
          if (row.dataset.treePath === target) row.scrollIntoView({ block: 'center' });
        useWorkspaceStore.getState().clearReveal();
      });
    })().catch(() => useWorkspaceStore.getState().clearReveal());
    return () => {
      cancelled = true;
    };
  }, [pendingReveal, tree]);

  useDismiss(menu !== null, menuRef, closeMenu);

  if (!tree) return null;

  const commitEdit = (text: string | null) => {
    const target = edit;
    setEdit(null);
    const name = text?.trim() ?? '';
    if (!target || name === '') return;
    if (target.kind === 'rename') void renameEntry(target.path, name, onRenamed);
    else if (target.kind === 'newFile') void createFile(target.folder, name);
    else void createFolder(target.folder, name);
  };

  const ctx: TreeContext = {
    expanded,
    loading,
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

  return (
    <div className="file-tree" ref={rootRef} role="tree">
      <TreeRow node={tree} depth={0} isRoot ctx={ctx} />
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
}: {
  initial: string;
  onDone(text: string | null): void;
  depth: number;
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
  return (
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
      onBlur={(e) => finish(e.currentTarget.value)}
    />
  );
}

function TreeRow({
  node,
  depth,
  isRoot = false,
  ctx,
}: {
  node: WorkspaceTreeNode;
  depth: number;
  isRoot?: boolean;
  ctx: TreeContext;
}) {
  const indent = depth * 16 + 8;
  const renaming = ctx.edit?.kind === 'rename' && ctx.edit.path === node.path;
  const onKey = (e: KeyboardEvent, action: () => void) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      action();
    }
  };

  if (!node.is_dir) {
    const active = ctx.activePath !== null && samePath(ctx.activePath, node.path);
    return (
      <div
        className={`tree-row tree-file${active ? ' tree-row--active' : ''}`}
        role="treeitem"
        tabIndex={0}
        style={{ paddingLeft: indent + 22 }}
        title={node.path}
        data-tree-path={node.path}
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
        {renaming ? (
          <InlineInput initial={node.name} depth={depth} onDone={ctx.commitEdit} />
        ) : (
          <span className="tree-name">{node.name}</span>
        )}
      </div>
    );
  }

  const open = ctx.expanded[node.path] ?? isRoot;
  const loading = ctx.loading[node.path] ?? false;
  const children = node.children ?? [];
  const creating =
    ctx.edit && ctx.edit.kind !== 'rename' && ctx.edit.folder === node.path ? ctx.edit : null;
  return (
    <>
      <div
        className={`tree-row tree-folder${isRoot ? ' tree-root' : ''}`}
        role="treeitem"
        aria-expanded={open}
        tabIndex={0}
        style={{ paddingLeft: indent }}
        title={node.truncated ? `${node.path} — not read yet, expand to load` : node.path}
        data-tree-path={node.path}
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
        {renaming ? (
          <InlineInput initial={node.name} depth={depth} onDone={ctx.commitEdit} />
        ) : (
          <span className="tree-name">{node.name}</span>
        )}
      </div>
      {open && (
        <div role="group">
          {creating && (
            <div
              className="tree-row tree-new"
              style={{ paddingLeft: (depth + 1) * 16 + 8 + (creating.kind === 'newFile' ? 22 : 0) }}
            >
              <InlineInput initial="" depth={depth + 1} onDone={ctx.commitEdit} />
            </div>
          )}
          {loading && (
            <div className="tree-row tree-note" style={{ paddingLeft: (depth + 1) * 16 + 8 }}>
              Reading…
            </div>
          )}
          {!loading && !node.truncated && children.length === 0 && !creating && (
            <div className="tree-row tree-note" style={{ paddingLeft: (depth + 1) * 16 + 8 }}>
              empty
            </div>
          )}
          {children.map((child) => (
            <TreeRow key={child.path} node={child} depth={depth + 1} ctx={ctx} />
          ))}
        </div>
      )}
    </>
  );
}
