import { useRef } from 'react';
import { baseName } from '../paths';
import { openInNewWindow } from '../desk/desk';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { closeFolder, newWindow, openFolderPath, pickAndOpenFolder } from './actions';
import { Slot } from './slots';
import { useInert } from './useInert';
import { usePopover } from './usePopover';
import type { ProjectEntry } from '../ipc/commands';
import { RecentLabel, RemoveRecentButton, useHeldElsewhere, useRecentFolders } from './recent';

const SKELETON_INDENTS = [0, 0, 1, 1, 2, 1, 0, 1, 1, 0, 0, 1];

/** A recent folder in the switcher; a folder another window holds offers no new window of its own. */
function SwitcherRecent({
  entry,
  run,
  onRemove,
}: {
  entry: ProjectEntry;
  run: (fn: () => unknown) => () => void;
  onRemove(): void;
}) {
  const held = useHeldElsewhere(entry.path);
  return (
    <div className="menu-recent">
      <button
        role="menuitem"
        className="menu-recent-open"
        title={entry.path}
        onClick={run(() => openFolderPath(entry.path))}
      >
        <RecentLabel entry={entry} held={held} />
      </button>
      {!held && (
        <button
          className="menu-icon"
          title="Open in new window"
          onClick={run(() => openInNewWindow(entry.path))}
        >
          ⧉
        </button>
      )}
      <RemoveRecentButton onRemove={onRemove} />
    </div>
  );
}

function WorkspaceSwitcher() {
  const { root, loading } = useWorkspaceStore();
  const { open, setOpen, ref } = usePopover<HTMLDivElement>();
  const { recent, remove } = useRecentFolders(open, root, 10);

  const label = loading ? 'Opening…' : root ? baseName(root) : 'No folder open';
  const run = (fn: () => unknown) => () => {
    setOpen(false);
    fn();
  };

  return (
    <div className="workspace-switcher" ref={ref}>
      <button
        className="workspace-switcher-button"
        title={root ?? undefined}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span className="workspace-switcher-name">{label}</span>
        <span className="chevron" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div className="menu workspace-menu" role="menu">
          <button role="menuitem" onClick={run(pickAndOpenFolder)}>
            Open Folder…<kbd>Ctrl+O</kbd>
          </button>
          <button role="menuitem" onClick={run(newWindow)}>
            New Window<kbd>Ctrl+Shift+N</kbd>
          </button>
          <div className="menu-heading">Recent</div>
          {recent.length === 0 && <div className="menu-empty">No other recent folders</div>}
          {recent.map((p) => (
            <SwitcherRecent key={p.path} entry={p} run={run} onRemove={() => remove(p.path)} />
          ))}
          {root && (
            <button role="menuitem" onClick={run(closeFolder)}>
              Close Folder
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function ExplorerBody() {
  const { root, loading, error } = useWorkspaceStore();
  if (loading) {
    return (
      <div className="explorer-skeleton" aria-label="Loading folder" role="status">
        {SKELETON_INDENTS.map((indent, i) => (
          <div key={i} className="skeleton-row" style={{ paddingLeft: 12 + indent * 14 }}>
            <span className="skeleton-bar" style={{ width: `${50 + ((i * 37) % 40)}%` }} />
          </div>
        ))}
      </div>
    );
  }
  if (!root) {
    if (error) return <div className="explorer-message explorer-error">{error}</div>;
    return <div className="explorer-message">No folder open</div>;
  }
  // A folder that failed to open leaves the one still open in place, with the failure above it.
  return (
    <>
      {error && (
        <div className="explorer-message explorer-error" role="alert">
          {error}
          <button
            className="menu-icon"
            aria-label="Dismiss"
            onClick={() => useWorkspaceStore.getState().setError(null)}
          >
            ×
          </button>
        </div>
      )}
      <Slot name="explorer" placeholder={<div className="explorer-message" />} />
    </>
  );
}

export function ExplorerColumn({ inert }: { inert: boolean }) {
  const root = useWorkspaceStore((s) => s.root);
  const ref = useRef<HTMLElement>(null);
  useInert(ref, inert);
  return (
    <aside className="explorer-column" ref={ref} tabIndex={-1} aria-label="Explorer">
      <div className="explorer-header">
        <WorkspaceSwitcher />
        {root && (
          <div className="explorer-actions">
            <button
              title="Open Folder… (Ctrl+O)"
              aria-label="Open Folder…"
              onClick={() => void pickAndOpenFolder()}
            >
              ＋
            </button>
            <button
              title="Refresh Explorer"
              aria-label="Refresh Explorer"
              onClick={() => void useWorkspaceStore.getState().refreshTree()}
            >
              ⟳
            </button>
            <button
              title="Close Workspace"
              aria-label="Close Workspace"
              onClick={() => void closeFolder()}
            >
              ×
            </button>
          </div>
        )}
      </div>
      <div className="explorer-body">
        <ExplorerBody />
      </div>
    </aside>
  );
}
