// Test helpers for path properties: a relative path folded by name alone ("", "." dropped, ".."
// taking one name back), as a kernel would walk it from the folder it is relative to.

/** The names `path` reaches from its starting folder, or null when it climbs above that folder. */
export function foldRelative(path: string): string[] | null {
  const names: string[] = [];
  for (const name of path.split('/')) {
    if (name === '' || name === '.') continue;
    if (name !== '..') names.push(name);
    else if (names.pop() === undefined) return null;
  }
  return names;
}

/** Path pieces that come up in agents' paths and in attempts to leave a folder. */
export const PATH_PIECES = [
  '',
  '.',
  '..',
  '...',
  'a',
  'src',
  'a.ts',
  'b.md',
  'x.csv',
  '.env',
  '.env.local',
  'id_rsa',
  'key.pem',
  'my-secret.txt',
  'credentials.json',
  'a\\..\\..',
  '..\\b.ts',
  'C:',
  'c:\\x.ts',
  '~',
  '`',
  ' ',
  'node_modules',
  '.git',
  'dist',
  '*.ts',
  'a?.md',
  '%2e%2e',
  'file:',
  'x.ts:12',
];
