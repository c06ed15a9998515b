import { useEffect, useRef } from 'react';
import { closeDialogText, useCloseStore } from './closeStore';
import { PRODUCT_NAME } from './title';

export function CloseDialog() {
  const dialog = useCloseStore((s) => s.dialog);
  const choose = useCloseStore((s) => s.choose);
  const saveRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (dialog && !dialog.saving) saveRef.current?.focus();
  }, [dialog]);

  if (!dialog) return null;
  return (
    <div
      className="overlay-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && void choose('cancel')}
    >
      <div
        className="dialog close-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="close-dialog-title"
        onKeyDown={(e) => e.key === 'Escape' && void choose('cancel')}
      >
        <h2 id="close-dialog-title">{`Close ${PRODUCT_NAME}?`}</h2>
        <p>{closeDialogText(dialog.count)}</p>
        {dialog.failures.length > 0 && (
          <div className="dialog-error" role="alert">
            <p>These files could not be saved, so the window stays open:</p>
            <ul>
              {dialog.failures.map((f) => (
                <li key={f.path}>
                  <code>{f.path}</code>: {f.error}
                </li>
              ))}
            </ul>
          </div>
        )}
        <div className="dialog-buttons">
          <button
            className="secondary-button"
            disabled={dialog.saving}
            onClick={() => void choose('cancel')}
          >
            Cancel
          </button>
          <button
            className="secondary-button"
            disabled={dialog.saving}
            onClick={() => void choose('discard')}
          >
            Don't Save
          </button>
          <button
            ref={saveRef}
            className="primary-button"
            disabled={dialog.saving}
            onClick={() => void choose('saveAll')}
          >
            Save All &amp; Close
          </button>
        </div>
      </div>
    </div>
  );
}
