// The global keyboard shortcuts: which key press means which workbench action. Kept apart from the
// effects so the key table can be tested on plain key descriptions.

export type ShortcutAction =
  | 'toggleTerminal'
  | 'openSettings'
  | 'openFolder'
  | 'newScratch'
  | 'newWindow'
  | 'saveAs'
  | 'goToFile'
  | 'searchContent'
  | 'agentComposer'
  | 'runDebug'
  | 'sourceControl'
  | 'problems'
  | 'palette'
  | 'fontUp'
  | 'fontDown'
  | 'fontReset'
  | 'splitEditor';

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey?: boolean;
}

/** The action a key press stands for, or null when the page leaves the key alone. */
export function matchShortcut(e: KeyPress): ShortcutAction | null {
  if (e.key === 'F5') return e.ctrlKey || e.altKey ? null : 'runDebug';
  // Ctrl+Alt is AltGr on many layouts: those presses type characters, they are not shortcuts.
  if (!e.ctrlKey || e.altKey || e.metaKey) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (key === '`' || e.code === 'Backquote') return 'toggleTerminal';
  if (key === ',') return 'openSettings';
  if (key === '+' || key === '=') return 'fontUp';
  if (key === '-' || key === '_') return 'fontDown';
  if (key === '0') return 'fontReset';
  if (key === '\\' || e.code === 'Backslash') return e.shiftKey ? null : 'splitEditor';
  if (e.shiftKey) {
    switch (key) {
      case 'n':
        return 'newWindow';
      case 's':
        return 'saveAs';
      case 'f':
        return 'searchContent';
      case 'a':
        return 'agentComposer';
      case 'g':
        return 'sourceControl';
      case 'm':
        return 'problems';
      case 'p':
        return 'palette';
      default:
        return null;
    }
  }
  switch (key) {
    case 'o':
      return 'openFolder';
    case 'n':
      return 'newScratch';
    case 'g':
      return 'goToFile';
    default:
      return null;
  }
}

export const FONT_MIN = 8;
export const FONT_MAX = 32;
export const FONT_DEFAULT = 14;

/** The font size a font shortcut leads to. */
export function nextFontSize(action: 'fontUp' | 'fontDown' | 'fontReset', current: number): number {
  if (action === 'fontReset') return FONT_DEFAULT;
  const step = action === 'fontUp' ? 1 : -1;
  return Math.min(FONT_MAX, Math.max(FONT_MIN, current + step));
}
