import { useEffect, useRef, type ReactNode } from 'react';
import { DialogFrame } from './DialogFrame';

interface UnsavedChangesDialogProps {
  titleId: string;
  title: string;
  text: string;
  /** Shown in the dialog's alert box when present. */
  error?: ReactNode;
  /** While a save runs, the buttons wait for it. */
  busy?: boolean;
  saveLabel: string;
  className?: string;
  /** The save button takes the focus whenever this changes to something. */
  focusKey: unknown;
  onCancel: () => void;
  onDiscard: () => void;
  onSave: () => void;
}

/** The question before unsaved work would be lost: Cancel, Don't Save, or save and go on. */
export function UnsavedChangesDialog(props: UnsavedChangesDialogProps) {
  const saveRef = useRef<HTMLButtonElement>(null);
  const { focusKey } = props;
  useEffect(() => {
    if (focusKey) saveRef.current?.focus();
  }, [focusKey]);
  return (
    <DialogFrame
      className={props.className}
      role="alertdialog"
      labelledBy={props.titleId}
      onClose={props.onCancel}
    >
      <h2 id={props.titleId}>{props.title}</h2>
      <p>{props.text}</p>
      {props.error && (
        <div className="dialog-error" role="alert">
          {props.error}
        </div>
      )}
      <div className="dialog-buttons">
        <button className="secondary-button" disabled={props.busy} onClick={props.onCancel}>
          Cancel
        </button>
        <button className="secondary-button" disabled={props.busy} onClick={props.onDiscard}>
          Don't Save
        </button>
        <button
          ref={saveRef}
          className="primary-button"
          disabled={props.busy}
          onClick={props.onSave}
        >
          {props.saveLabel}
        </button>
      </div>
    </DialogFrame>
  );
}
