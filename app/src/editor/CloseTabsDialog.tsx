import { useEffect, useRef } from 'react';
import { baseName } from '../paths';
import { useEditorStore } from '../stores/editorStore';
import { useOverlayAnnouncement } from '../workbench/Overlays';

export function closeTabsText(remaining: number): string {
  const lead = "Your changes will be lost if you don't save them.";
  if (remaining <= 0) return lead;
  return `${lead} ${remaining} more unsaved ${remaining === 1 ? 'file' : 'files'} to go.`;
}

/** The unsaved-changes question for the first tab waiting in the close queue. */
export function CloseTabsDialog() {
  const pending = useEditorStore((s) => s.pendingClose);
  const resolve = useEditorStore((s) => s.resolvePendingClose);
  const saveRef = useRef<HTMLButtonElement>(null);
  useOverlayAnnouncement('close-tabs', pending !== null);
  const first = pending?.paths[0];
  useEffect(() => {
    if (first) saveRef.current?.focus();
  }, [first]);
  if (!pending || !first) return null;
  return (
    <div
      className="overlay-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && void resolve('cancel')}
    >
      <div
        className="dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="close-tabs-title"
        onKeyDown={(e) => e.key === 'Escape' && void resolve('cancel')}
      >
        <h2 id="close-tabs-title">{`Save changes to ${baseName(first)}?`}</h2>
        <p>{closeTabsText(pending.paths.length - 1)}</p>
        {pending.error && (
          <div className="dialog-error" role="alert">
            {pending.error}
          </div>
        )}
        <div className="dialog-buttons">
          <button className="secondary-button" onClick={() => void resolve('cancel')}>
            Cancel
          </button>
          <button className="secondary-button" onClick={() => void resolve('discard')}>
            Don't Save
          </button>
          <button ref={saveRef} className="primary-button" onClick={() => void resolve('save')}>
            Save
          </button>
        </div>
      </div>
    </div>
  );
}
