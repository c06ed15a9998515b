// The frame of the page's modal dialogs: a backdrop that closes the dialog on a press outside it,
// the dialog element with its name, Escape closing it from anywhere inside, and the focus where
// the dialog wants it when it opens.

import { useEffect, useRef, type ReactNode, type RefObject } from 'react';

export interface DialogFrameProps {
  /** Class names the dialog element carries after `dialog`. */
  className?: string;
  /** `alertdialog` for a question that interrupts the user's work. */
  role?: 'dialog' | 'alertdialog';
  /** The dialog's accessible name, when no heading inside names it. */
  label?: string;
  /** The id of the heading that names the dialog. */
  labelledBy?: string;
  /** What takes the focus when the dialog opens. */
  initialFocus?: RefObject<HTMLElement>;
  onClose(): void;
  children?: ReactNode;
}

export function DialogFrame({
  className,
  role = 'dialog',
  label,
  labelledBy,
  initialFocus,
  onClose,
  children,
}: DialogFrameProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  // Every dialog takes the focus when it opens, so Escape reaches it at once: its chosen element,
  // else the dialog itself (unless something inside already has the focus).
  useEffect(() => {
    if (initialFocus?.current) {
      initialFocus.current.focus();
      return;
    }
    const dialog = dialogRef.current;
    if (dialog && !dialog.contains(document.activeElement)) dialog.focus();
  }, [initialFocus]);
  return (
    // A press that starts on the backdrop itself, not one that starts inside and ends outside.
    <div
      className="overlay-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <div
        ref={dialogRef}
        tabIndex={-1}
        className={className ? `dialog ${className}` : 'dialog'}
        role={role}
        aria-modal="true"
        aria-label={label}
        aria-labelledby={labelledBy}
        onKeyDown={(e) => e.key === 'Escape' && onClose()}
      >
        {children}
      </div>
    </div>
  );
}
