// The desktop shell's own plugin calls: native dialogs, the home folder and the page's control of
// its own frameless window. Named "plugin:<plugin>|<command>"; the shell checks each against the
// window's granted capabilities.

import { invoke, listen, type Unlisten } from './bridge';

const MAIN = { label: 'main' };

export const windowPlugin = {
  minimize: () => invoke<null>('plugin:window|minimize', MAIN),
  toggleMaximize: () => invoke<null>('plugin:window|toggle_maximize', MAIN),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized', MAIN),
  startDragging: () => invoke<null>('plugin:window|start_dragging', MAIN),
  startResizeDraggingNorth: () =>
    invoke<null>('plugin:window|start_resize_dragging', { ...MAIN, value: 'North' }),
  close: () => invoke<null>('plugin:window|close', MAIN),
  onResized: (handler: () => void): Promise<Unlisten> => listen('window:resized', () => handler()),
};

export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

export const dialog = {
  /** The native folder or file picker; answers the chosen path(s) or null. */
  open: (options: Record<string, unknown>) =>
    invoke<string | string[] | null>('plugin:dialog|open', { options }),
  save: (options: Record<string, unknown>) =>
    invoke<string | null>('plugin:dialog|save', { options }),
  /** A yes/no question: true when the pressed button is the OK one ("Yes" unless relabelled). */
  ask: async (message: string, options: MessageOptions = {}): Promise<boolean> => {
    const custom = options.okLabel !== undefined || options.cancelLabel !== undefined;
    const okLabel = options.okLabel ?? (custom ? 'Ok' : 'Yes');
    const buttons = custom ? { ok: okLabel, cancel: options.cancelLabel ?? 'Cancel' } : 'YesNo';
    const pressed = await invoke<string>('plugin:dialog|message', {
      message,
      title: options.title ?? 'Scrivlet',
      kind: options.kind ?? 'info',
      buttons,
    });
    return pressed === okLabel;
  },
};

export const pathPlugin = {
  homeDir: () => invoke<string>('plugin:path|resolve_directory', { directory: 'home' }),
};
