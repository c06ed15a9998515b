import { baseName } from '../paths';
import { useEditorStore } from '../stores/editorStore';
import { useOverlayAnnouncement } from '../workbench/Overlays';
import { UnsavedChangesDialog } from '../workbench/UnsavedChangesDialog';

export function closeTabsText(remaining: number): string {
  const lead = "Your changes will be lost if you don't save them.";
  if (remaining <= 0) return lead;
  return `${lead} ${remaining} more unsaved ${remaining === 1 ? 'file' : 'files'} to go.`;
}

/** The unsaved-changes question for the first tab waiting in the close queue. */
export function CloseTabsDialog() {
  const pending = useEditorStore((s) => s.pendingClose);
  const resolve = useEditorStore((s) => s.resolvePendingClose);
  useOverlayAnnouncement('close-tabs', pending !== null);
  const first = pending?.paths[0];
  if (!pending || !first) return null;
  return (
    <UnsavedChangesDialog
      titleId="close-tabs-title"
      title={`Save changes to ${baseName(first)}?`}
      text={closeTabsText(pending.paths.length - 1)}
      error={pending.error}
      saveLabel="Save"
      focusKey={first}
      onCancel={() => void resolve('cancel')}
      onDiscard={() => void resolve('discard')}
      onSave={() => void resolve('save')}
    />
  );
}
