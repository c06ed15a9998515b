// Workspace paths that agents write in inline code or as link targets ("src/app.ts:42",
// "lib/x.py#L10-L12"), recognised so the view can draw them as buttons, and their resolution
// against the opened folder. A reference never leaves that folder: an absolute path elsewhere or a
// ".." that climbs out of it resolves to nothing.

import { isWindowsPath } from '../../paths';
import { isWithin } from '../../stores/workspaceStore';

export interface FileRef {
  path: string;
  line: number | null;
  col: number | null;
}

const FORBIDDEN = /[*?<>|{}$`^\s]/;
const BAD_SCHEME = /^(?:mailto|data|javascript):/i;
const FILE_NAME = /^[A-Za-z0-9_.@+-]+$/;
const EXTENSION = /\.[A-Za-z0-9]{1,10}$/;
const HASH_LINE = /^(.*)#L(\d+)(?:-L?(\d+))?$/;
const COLON_LINE = /^(.*?):(\d+)(?::(\d+))?$/;

function unquote(text: string): string {
  const t = text.trim();
  if (t.length >= 2 && (t[0] === '"' || t[0] === "'") && t[t.length - 1] === t[0]) {
    return t.slice(1, -1).trim();
  }
  return t;
}

function looksLikeFile(path: string): boolean {
  if (!/[\\/]/.test(path)) return false;
  const name = path.split(/[\\/]/).pop() ?? '';
  return FILE_NAME.test(name) && EXTENSION.test(name) && !/^\.+$/.test(name);
}

/** The file reference a piece of inline code or a link target names, or null. */
export function parseFileRef(text: string): FileRef | null {
  const t = unquote(text);
  if (t === '' || t.length > 260 || FORBIDDEN.test(t) || t.includes('://') || BAD_SCHEME.test(t)) {
    return null;
  }
  if (t.startsWith('-')) return null;
  let path = t;
  let line: number | null = null;
  let col: number | null = null;
  const hash = HASH_LINE.exec(t);
  const colon = hash ? null : COLON_LINE.exec(t);
  if (hash) {
    path = hash[1];
    line = Number(hash[2]);
  } else if (colon && !/^[A-Za-z]$/.test(colon[1])) {
    path = colon[1];
    line = Number(colon[2]);
    col = colon[3] !== undefined ? Number(colon[3]) : null;
  }
  if (line !== null && line < 1) {
    line = null;
    col = null;
  }
  if (col !== null && col < 1) col = null;
  if (path.startsWith('./')) path = path.slice(2);
  return looksLikeFile(path) ? { path, line, col } : null;
}

/** A link target with a scheme of its own ("https:", "mailto:"); a drive letter is no scheme. */
export function hasScheme(target: string): boolean {
  return /^[A-Za-z][A-Za-z0-9+.-]*:/.test(target) && !/^[A-Za-z]:[\\/]/.test(target);
}

export function isWebAddress(target: string): boolean {
  return /^https?:\/\/[^\s/?#]+/i.test(target);
}

/** A link target without a scheme, percent-decoded where it is valid. */
export function linkFileRef(target: string): FileRef | null {
  if (hasScheme(target)) return null;
  let decoded = target;
  try {
    decoded = decodeURIComponent(target);
  } catch {
    // a stray "%" is kept as written
  }
  return parseFileRef(decoded);
}

/**
 * The absolute path of `path` inside `root`, or null when it lies outside. "." and ".." are
 * folded first, so "src/../../etc/x.conf" cannot climb out. A backslash separates names only when
 * the folder is a Windows path.
 */
export function resolveInWorkspace(root: string, path: string): string | null {
  const windows = isWindowsPath(root);
  const sep = windows ? /[\\/]/ : /\//;
  const absolute = windows ? isWindowsPath(path) : path.startsWith('/');
  const rootNames = root.split(sep).filter((n) => n !== '');
  const names = absolute ? [] : [...rootNames];
  const floor = absolute ? 0 : rootNames.length;
  for (const name of path.split(sep)) {
    if (name === '' || name === '.') continue;
    if (name === '..') {
      if (names.length <= floor) return null;
      names.pop();
      continue;
    }
    names.push(name);
  }
  const unc = windows && /^[\\/]{2}/.test(absolute ? path : root);
  const joined = windows ? (unc ? '\\\\' : '') + names.join('\\') : '/' + names.join('/');
  // A Windows folder's names match in any letter case, the folder itself included.
  const folded = (p: string) => (windows ? p.replace(/\//g, '\\').toLowerCase() : p);
  const inside = isWithin(folded(root), folded(joined));
  return inside && folded(joined) !== folded(root) ? joined : null;
}
