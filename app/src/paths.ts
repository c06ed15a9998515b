// Native paths as the desktop program gives them. A backslash separates names only in a Windows
// path (drive letter or UNC share); on Linux it is an ordinary character of a name.

export function isWindowsPath(path: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\');
}

function separators(path: string): RegExp {
  return isWindowsPath(path) ? /[\\/]/ : /\//;
}

function trimTrailing(path: string): string {
  const sep = separators(path);
  let end = path.length;
  while (end > 1 && sep.test(path[end - 1])) end -= 1;
  return path.slice(0, end);
}

function lastSeparator(path: string): number {
  const sep = separators(path);
  for (let i = path.length - 1; i >= 0; i--) if (sep.test(path[i])) return i;
  return -1;
}

/** The last name of a path, without trailing separators. */
export function baseName(path: string): string {
  const trimmed = trimTrailing(path);
  return trimmed.slice(lastSeparator(trimmed) + 1);
}

/** The folder holding a path ("/" for a name directly under the root). */
export function parentPath(path: string): string {
  const trimmed = trimTrailing(path);
  const cut = lastSeparator(trimmed);
  if (cut < 0) return '';
  return cut === 0 ? trimmed.slice(0, 1) : trimmed.slice(0, cut);
}

/**
 * Whether two native paths name the same file: separators as forward slashes, no trailing slash,
 * and, for Windows paths only, without regard to case.
 */
export function samePath(a: string, b: string): boolean {
  return (
    comparable(a, isWindowsPath(a) || isWindowsPath(b)) ===
    comparable(b, isWindowsPath(a) || isWindowsPath(b))
  );
}

function comparable(path: string, windows: boolean): string {
  let p = windows ? path.replace(/\\/g, '/') : path;
  while (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1);
  return windows ? p.toLowerCase() : p;
}

/**
 * Where `path` is once `from` was renamed to `to`: `to` for `from` itself, the same place below
 * `to` for a path below `from` (a whole-name prefix), else null.
 */
export function movedPath(path: string, from: string, to: string): string | null {
  if (path === from) return to;
  if (path.length <= from.length || !path.startsWith(from)) return null;
  return separators(from).test(path[from.length]) ? to + path.slice(from.length) : null;
}

/** Joins a folder and a name with the separator the folder uses (a backslash only in Windows paths). */
export function joinPath(folder: string, name: string): string {
  const sep = isWindowsPath(folder) && folder.includes('\\') ? '\\' : '/';
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

/**
 * The path with "." and ".." folded and repeated separators made one, so that comparing two paths
 * as text compares what they name. An absolute path never climbs above its top (a drive letter
 * counts as the top of a Windows path); a relative one keeps the ".." it starts with.
 */
export function foldPath(path: string): string {
  const windows = isWindowsPath(path);
  const sep = windows && path.includes('\\') ? '\\' : '/';
  const unc = windows && /^[\\/]{2}/.test(path);
  const absolute = windows || path.startsWith('/');
  const floor = windows && !unc ? 1 : 0;
  const names: string[] = [];
  for (const name of path.split(separators(path))) {
    if (name === '' || name === '.') continue;
    if (name === '..') {
      if (names.length > floor && names[names.length - 1] !== '..') names.pop();
      else if (!absolute) names.push(name);
      continue;
    }
    names.push(name);
  }
  const body = names.join(sep);
  if (unc) return sep + sep + body;
  if (windows) return names.length === 1 ? body + sep : body;
  if (absolute) return '/' + body;
  return body || '.';
}
