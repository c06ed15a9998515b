// Language servers name documents by file URI; the page names them by path. Both directions live
// here so the problems list and the editors agree on which file a diagnostic belongs to.

const DRIVE_PATH = /^\/[A-Za-z]:/;

/** The path of a file URI; text that does not parse as a URI comes back unchanged. */
export function uriToPath(uri: string): string {
  let path: string;
  try {
    const url = new URL(uri);
    if (url.protocol !== 'file:') return uri;
    path = decodeURIComponent(url.pathname);
  } catch {
    return uri;
  }
  // "/C:/x" is a Windows path: it loses the leading slash and takes backslashes.
  if (DRIVE_PATH.test(path)) return path.slice(1).replace(/\//g, '\\');
  return path;
}

/** The URI a language server uses for a path (forward slashes, three slashes before a drive). */
export function pathToUri(path: string): string {
  const forward = path.replace(/\\/g, '/');
  return /^[A-Za-z]:/.test(forward) ? `file:///${forward}` : `file://${forward}`;
}
