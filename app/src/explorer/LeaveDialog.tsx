import { useOverlayAnnouncement } from '../workbench/Overlays';
import { UnsavedChangesDialog } from '../workbench/UnsavedChangesDialog';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { leaveDialogText, leaveDialogTitle, useLeaveWorkspaceStore } from './folders';

/** Asks about unsaved files before the folder is closed or switched. */
export function LeaveDialog() {
  const pending = useLeaveWorkspaceStore((s) => s.pending);
  const saving = useLeaveWorkspaceStore((s) => s.saving);
  const choose = useLeaveWorkspaceStore((s) => s.choose);
  const root = useWorkspaceStore((s) => s.root);
  useOverlayAnnouncement('leave-workspace', pending !== null);
  if (!pending) return null;
  return (
    <UnsavedChangesDialog
      titleId="leave-dialog-title"
      title={leaveDialogTitle(pending, root)}
      text={leaveDialogText(pending.dirtyPaths.length)}
      error={pending.error}
      busy={saving}
      saveLabel={`Save All & ${pending.kind === 'close' ? 'Close' : 'Switch'}`}
      focusKey={pending}
      onCancel={() => void choose('cancel')}
      onDiscard={() => void choose('discard')}
      onSave={() => void choose('saveAll')}
    />
  );
}
