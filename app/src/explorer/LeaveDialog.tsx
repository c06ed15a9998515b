import { useEffect, useRef } from 'react';
import { useOverlayAnnouncement } from '../workbench/Overlays';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { leaveDialogText, leaveDialogTitle, useLeaveWorkspaceStore } from './folders';

/** Asks about unsaved files before the folder is closed or switched. */
export function LeaveDialog() {
  const pending = useLeaveWorkspaceStore((s) => s.pending);
  const saving = useLeaveWorkspaceStore((s) => s.saving);
  const choose = useLeaveWorkspaceStore((s) => s.choose);
  const root = useWorkspaceStore((s) => s.root);
  const saveRef = useRef<HTMLButtonElement>(null);
  useOverlayAnnouncement('leave-workspace', pending !== null);
  useEffect(() => {
    if (pending) saveRef.current?.focus();
  }, [pending]);
  if (!pending) return null;
  return (
    <div
      className="overlay-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && void choose('cancel')}
    >
      <div
        className="dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="leave-dialog-title"
        onKeyDown={(e) => e.key === 'Escape' && void choose('cancel')}
      >
        <h2 id="leave-dialog-title">{leaveDialogTitle(pending, root)}</h2>
        <p>{leaveDialogText(pending.dirtyPaths.length)}</p>
        {pending.error && (
          <div className="dialog-error" role="alert">
            {pending.error}
          </div>
        )}
        <div className="dialog-buttons">
          <button
            className="secondary-button"
            disabled={saving}
            onClick={() => void choose('cancel')}
          >
            Cancel
          </button>
          <button
            className="secondary-button"
            disabled={saving}
            onClick={() => void choose('discard')}
          >
            Don't Save
          </button>
          <button
            ref={saveRef}
            className="primary-button"
            disabled={saving}
            onClick={() => void choose('saveAll')}
          >
            {`Save All & ${pending.kind === 'close' ? 'Close' : 'Switch'}`}
          </button>
        </div>
      </div>
    </div>
  );
}
