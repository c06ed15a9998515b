// The terminal emulator's fixed look and the lines the panel writes itself.

import type { ITerminalOptions } from '@xterm/xterm';
import type { ExitCode } from './transport';

export const TERMINAL_OPTIONS: ITerminalOptions = {
  theme: {
    background: '#1e1e1e',
    foreground: '#cccccc',
    cursor: '#aeafad',
    selectionBackground: '#264f78',
    black: '#1e1e1e',
    brightBlack: '#666666',
    red: '#f44747',
    brightRed: '#f44747',
    green: '#6a9955',
    brightGreen: '#b5cea8',
    yellow: '#d7ba7d',
    brightYellow: '#d7ba7d',
    blue: '#569cd6',
    brightBlue: '#9cdcfe',
    magenta: '#c586c0',
    brightMagenta: '#c586c0',
    cyan: '#4ec9b0',
    brightCyan: '#4ec9b0',
    white: '#d4d4d4',
    brightWhite: '#ffffff',
  },
  fontFamily: "'Cascadia Code', 'Cascadia Mono', 'Consolas', monospace",
  fontSize: 13,
  lineHeight: 1.4,
  cursorBlink: true,
  scrollback: 5000,
};

/** The dim first line of every terminal. */
export const BANNER = '\x1b[2mRookar terminal\x1b[0m\r\n';

/** What the emulator shows when the session ends. */
export function exitLine(code: ExitCode): string {
  return `\r\n\x1b[33mProcess exited (${code ?? '?'})\x1b[0m\r\n`;
}
