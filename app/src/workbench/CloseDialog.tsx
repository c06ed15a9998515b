import { closeDialogText, useCloseStore } from './closeStore';
import { PRODUCT_NAME } from './title';
import { UnsavedChangesDialog } from './UnsavedChangesDialog';

export function CloseDialog() {
  const dialog = useCloseStore((s) => s.dialog);
  const choose = useCloseStore((s) => s.choose);
  if (!dialog) return null;
  const failures = dialog.failures.length > 0 && (
    <>
      <p>These files could not be saved, so the window stays open:</p>
      <ul>
        {dialog.failures.map((f) => (
          <li key={f.path}>
            <code>{f.path}</code>: {f.error}
          </li>
        ))}
      </ul>
    </>
  );
  return (
    <UnsavedChangesDialog
      titleId="close-dialog-title"
      className="close-dialog"
      title={`Close ${PRODUCT_NAME}?`}
      text={closeDialogText(dialog.count)}
      error={failures}
      busy={dialog.saving}
      saveLabel="Save All & Close"
      focusKey={dialog.saving ? null : dialog}
      onCancel={() => void choose('cancel')}
      onDiscard={() => void choose('discard')}
      onSave={() => void choose('saveAll')}
    />
  );
}
