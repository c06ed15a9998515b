// While the docked Copilot pane is being driven, the native side may pull keyboard focus into it.
// When the window loses focus then, take it back for the field the user was typing in.

import { copilotDrivingRecently } from '../ipc/bridge';
import { windowControl } from '../ipc/commands';

function isGuarded(el: Element | null): el is HTMLElement {
  if (!(el instanceof HTMLElement)) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement) return !el.disabled;
  if (el.isContentEditable) return true;
  return el.closest('.cm-editor, .xterm') !== null;
}

let installed = false;

export function installFocusGuard(win: Window = window): () => void {
  if (installed) return () => {};
  installed = true;
  const onBlur = () => {
    if (!copilotDrivingRecently()) return;
    const el = win.document.activeElement;
    if (!isGuarded(el)) return;
    const field = el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement ? el : null;
    let range: [number, number, 'forward' | 'backward' | 'none'] | null = null;
    try {
      if (field && field.selectionStart !== null && field.selectionEnd !== null) {
        range = [field.selectionStart, field.selectionEnd, field.selectionDirection ?? 'none'];
      }
    } catch {
      // Inputs such as number fields have no selection.
    }
    windowControl.reclaimFocus().then(
      (taken) => {
        if (taken !== true || !el.isConnected) return;
        el.focus({ preventScroll: true });
        if (field && range) {
          try {
            field.setSelectionRange(...range);
          } catch {
            // The field changed type meanwhile; the focus alone is enough.
          }
        }
      },
      () => undefined,
    );
  };
  win.addEventListener('blur', onBlur);
  return () => {
    win.removeEventListener('blur', onBlur);
    installed = false;
  };
}
