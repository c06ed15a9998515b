// Where a file Copilot produced is offered to go in the workspace: a folder the project already
// keeps such files in, and a clean name that takes nothing already there.

export type ArtifactKind = 'image' | 'document' | 'data' | 'archive' | 'file';

const FOLDERS: Record<ArtifactKind, string[]> = {
  image: [
    'docs/images',
    'docs/img',
    'docs/assets',
    'assets/images',
    'assets/img',
    'public/images',
    'public/img',
    'static/images',
    'src/assets',
    'assets',
    'public',
    'static',
    'docs',
  ],
  document: ['docs', 'doc', 'documentation', 'reports', 'notes'],
  data: ['data', 'docs/data', 'fixtures', 'datasets', 'docs'],
  archive: ['downloads', 'vendor', 'dist', 'docs'],
  file: ['docs'],
};

const FALLBACK: Record<ArtifactKind, string> = {
  image: 'artifacts/images',
  document: 'artifacts',
  data: 'artifacts/data',
  archive: 'artifacts',
  file: 'artifacts',
};

const EXTENSIONS: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/svg+xml': 'svg',
  'image/bmp': 'bmp',
  'application/pdf': 'pdf',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document': 'docx',
  'application/vnd.openxmlformats-officedocument.presentationml.presentation': 'pptx',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet': 'xlsx',
  'application/msword': 'doc',
  'application/vnd.ms-excel': 'xls',
  'application/vnd.ms-powerpoint': 'ppt',
  'text/plain': 'txt',
  'text/markdown': 'md',
  'text/html': 'html',
  'text/csv': 'csv',
  'application/json': 'json',
  'application/xml': 'xml',
  'text/xml': 'xml',
  'application/zip': 'zip',
  'application/x-tar': 'tar',
  'application/gzip': 'gz',
  'application/x-7z-compressed': '7z',
};

const KIND_OF_EXTENSION: Record<string, ArtifactKind> = {
  png: 'image',
  jpg: 'image',
  jpeg: 'image',
  gif: 'image',
  webp: 'image',
  svg: 'image',
  bmp: 'image',
  pdf: 'document',
  doc: 'document',
  docx: 'document',
  ppt: 'document',
  pptx: 'document',
  md: 'document',
  txt: 'document',
  html: 'document',
  rtf: 'document',
  csv: 'data',
  json: 'data',
  xml: 'data',
  xls: 'data',
  xlsx: 'data',
  tsv: 'data',
  yaml: 'data',
  yml: 'data',
  zip: 'archive',
  tar: 'archive',
  gz: 'archive',
  tgz: 'archive',
  '7z': 'archive',
};

const extensionOf = (name: string) => /\.([A-Za-z0-9]{1,8})$/.exec(name)?.[1].toLowerCase() ?? '';

export function artifactKind(mime: string, name: string): ArtifactKind {
  const m = mime.toLowerCase();
  if (m.startsWith('image/')) return 'image';
  const byExtension =
    KIND_OF_EXTENSION[EXTENSIONS[m] ?? ''] ?? KIND_OF_EXTENSION[extensionOf(name)];
  return byExtension ?? 'file';
}

/** The name cleaned for a file system, with the MIME type's extension when it lacks it. */
export function artifactFileName(name: string, mime: string): string {
  // eslint-disable-next-line no-control-regex
  let clean = name.trim().replace(/[\\/:*?"<>|\u0000-\u001f\s]+/g, '-');
  if (!clean.replace(/[-.]/g, '')) clean = 'copilot-artifact';
  const ext = EXTENSIONS[mime.toLowerCase()];
  if (ext && extensionOf(clean) !== ext) clean = `${clean}.${ext}`;
  return clean;
}

/** The name with "-n" before its extension. */
function numbered(name: string, n: number | string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)}-${n}${name.slice(dot)}` : `${name}-${n}`;
}

/**
 * The suggested workspace-relative path: the first existing folder for the kind (else its
 * artifacts folder) and the cleaned name, numbered -2 to -99 and then stamped with the time when
 * taken. `stat` answers for workspace-relative paths.
 */
export async function suggestArtifactPath(
  artifact: Record<string, unknown>,
  stat: (rels: string[]) => Promise<{ exists: boolean; isDir: boolean }[]>,
  nowMs = Date.now(),
): Promise<string> {
  const name = typeof artifact.name === 'string' ? artifact.name : '';
  const mime = typeof artifact.mime === 'string' ? artifact.mime : '';
  const kind = artifactKind(mime, name);
  const folders = FOLDERS[kind];
  const found = await stat(folders);
  const folder = folders[found.findIndex((f) => f.exists && f.isDir)] ?? FALLBACK[kind];
  const file = artifactFileName(name, mime);
  const candidates = [file];
  for (let n = 2; n <= 99; n++) candidates.push(numbered(file, n));
  const taken = await stat(candidates.map((f) => `${folder}/${f}`));
  const free = candidates[taken.findIndex((t) => !t.exists)];
  return `${folder}/${free ?? numbered(file, nowMs)}`;
}

/** "unknown size", bytes, KB or MB with one decimal. */
export function artifactSize(size: unknown): string {
  if (typeof size !== 'number' || !Number.isFinite(size) || size < 0) return 'unknown size';
  if (size < 1024) return `${size} bytes`;
  if (size < 1024 * 1024) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / (1024 * 1024)).toFixed(1)} MB`;
}
