// The path of the shown file below the tab bar; each segment lists its folder's entries from the
// loaded tree, folders first.

import { useState } from 'react';
import type { WorkspaceTreeNode } from '../ipc/commands';
import { isWindowsPath, samePath } from '../paths';
import { useEditorStore, type PaneId } from '../stores/editorStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { usePopover } from '../workbench/usePopover';
import { fileIconColor } from '../explorer/icons';

function findFolder(node: WorkspaceTreeNode | null, path: string): WorkspaceTreeNode | null {
  if (!node) return null;
  // Only a Windows path ignores case: on Linux `Docs` and `docs` are two folders.
  if (samePath(node.path, path)) return node;
  for (const child of node.children ?? []) {
    if (!child.is_dir) continue;
    const found = findFolder(child, path);
    if (found) return found;
  }
  return null;
}

function sortedEntries(node: WorkspaceTreeNode | null): WorkspaceTreeNode[] {
  return [...(node?.children ?? [])].sort((a, b) =>
    a.is_dir === b.is_dir ? a.name.localeCompare(b.name) : a.is_dir ? -1 : 1,
  );
}

export function Breadcrumbs({ pane, path }: { pane: PaneId; path: string }) {
  const root = useWorkspaceStore((s) => s.root);
  const tree = useWorkspaceStore((s) => s.tree);
  const popover = usePopover<HTMLDivElement>();
  const [folder, setFolder] = useState<string[]>([]);
  if (!root || !tree) return null;
  const sep = isWindowsPath(root) && root.includes('\\') ? '\\' : '/';
  const base = root.endsWith(sep) ? root : root + sep;
  if (!path.startsWith(base)) return null;
  const parts = path.slice(base.length).split(sep).filter(Boolean);
  const folderOf = (index: number) => base + parts.slice(0, index).join(sep);

  const shown = folder.length > 0 ? findFolder(tree, folder[folder.length - 1]) : null;
  return (
    <div className="breadcrumbs" ref={popover.ref}>
      {parts.map((part, i) => (
        <span key={i} className="breadcrumb">
          {i > 0 && <span className="breadcrumb-sep">›</span>}
          <button
            className="breadcrumb-button"
            onClick={() => {
              const isFile = i === parts.length - 1;
              setFolder([isFile ? folderOf(i) : folderOf(i + 1)]);
              popover.setOpen(true);
            }}
          >
            {i === parts.length - 1 && (
              <span style={{ color: fileIconColor(part) }} aria-hidden="true">
                ▤{' '}
              </span>
            )}
            {part}
          </button>
        </span>
      ))}
      {popover.open && (
        <div className="menu breadcrumb-menu" role="menu">
          {folder.length > 1 && (
            <button role="menuitem" onClick={() => setFolder(folder.slice(0, -1))}>
              ‹ Back
            </button>
          )}
          {sortedEntries(shown).length === 0 && <div className="menu-empty">Empty</div>}
          {sortedEntries(shown).map((entry) => (
            <button
              key={entry.path}
              role="menuitem"
              onClick={() => {
                if (entry.is_dir) {
                  setFolder([...folder, entry.path]);
                  return;
                }
                popover.setOpen(false);
                useEditorStore.getState().requestOpen(entry.path, pane);
              }}
            >
              <span>
                {entry.is_dir ? '▸ ' : '▤ '}
                {entry.name}
              </span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
