// Files a conversation produced, saved into the workspace on the remote side's word: where one
// would go, and the copy itself through the same command the desk's card uses.

import { copilot, type WorkspaceTreeNode } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { useConversationStore } from '../agent/conversationStore';
import { baseName, isWindowsPath, joinPath } from '../paths';
import { useWorkspaceStore } from '../stores/workspaceStore';
import type { Artifact, Block } from '../agent/types';
import { RemoteError, type RemoteContext, type RemoteParams } from './context';
import { namedConversation } from './agentMethods';

type FileKind = 'image' | 'document' | 'data' | 'archive' | 'file';

const FOLDERS: Record<FileKind, [string[], string]> = {
  image: [
    [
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
    'artifacts/images',
  ],
  document: [['docs', 'doc', 'documentation', 'reports', 'notes'], 'artifacts'],
  data: [['data', 'docs/data', 'fixtures', 'datasets', 'docs'], 'artifacts/data'],
  archive: [['downloads', 'vendor', 'dist', 'docs'], 'artifacts'],
  file: [['docs'], 'artifacts'],
};

const EXTENSIONS: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/svg+xml': 'svg',
  'application/pdf': 'pdf',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document': 'docx',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet': 'xlsx',
  'application/vnd.openxmlformats-officedocument.presentationml.presentation': 'pptx',
  'text/plain': 'txt',
  'text/markdown': 'md',
  'text/csv': 'csv',
  'application/json': 'json',
  'application/zip': 'zip',
};

function kindOf(mime: string, name: string): FileKind {
  const ext = name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '';
  if (mime.startsWith('image/') || ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg'].includes(ext)) {
    return 'image';
  }
  if (
    /pdf|word|presentation|markdown|text\/plain/.test(mime) ||
    ['pdf', 'docx', 'pptx', 'md', 'txt'].includes(ext)
  ) {
    return 'document';
  }
  if (/csv|json|spreadsheet|xml/.test(mime) || ['csv', 'json', 'xlsx', 'xml'].includes(ext)) {
    return 'data';
  }
  if (/zip|tar|gzip|compressed/.test(mime) || ['zip', 'tar', 'gz', '7z'].includes(ext)) {
    return 'archive';
  }
  return 'file';
}

function childNames(tree: WorkspaceTreeNode | null, rel: string): Set<string> | null {
  let node = tree;
  for (const name of rel ? rel.split('/') : []) {
    node = node?.children?.find((c) => c.is_dir && c.name === name) ?? null;
  }
  return node ? new Set((node.children ?? []).map((c) => c.name)) : null;
}

/** Where a produced file would go in the loaded tree, relative to the root; never a taken name. */
export function suggestedArtifactPath(
  artifact: Record<string, unknown>,
  tree: WorkspaceTreeNode | null,
  now = new Date(),
): string {
  const mime = typeof artifact.mime === 'string' ? artifact.mime : '';
  const raw = typeof artifact.name === 'string' ? artifact.name : '';
  const clean = raw.replace(/[\\/:*?"<>|\s]+/g, '-').replace(/^-+|-+$/g, '') || 'copilot-artifact';
  const ext = EXTENSIONS[mime];
  const named = ext && !clean.toLowerCase().endsWith(`.${ext}`) ? `${clean}.${ext}` : clean;
  const [candidates, fallback] = FOLDERS[kindOf(mime, named)];
  const folder = candidates.find((f) => childNames(tree, f) !== null) ?? fallback;
  const taken = childNames(tree, folder) ?? new Set<string>();
  const dot = named.lastIndexOf('.');
  const [stem, suffix] = dot > 0 ? [named.slice(0, dot), named.slice(dot)] : [named, ''];
  let name = named;
  for (let n = 2; taken.has(name); n++) {
    name = n <= 99 ? `${stem}-${n}${suffix}` : `${stem}-${now.getTime()}${suffix}`;
    if (n > 99) break;
  }
  return `${folder}/${name}`;
}

function findArtifact(params: RemoteParams): {
  conversation: string;
  artifact: Artifact;
  savedTo: string | null;
} {
  const c = namedConversation(params);
  const id = params.artifact;
  for (const t of c.turns) {
    for (const b of t.blocks as Block[]) {
      if (b.kind === 'artifact' && b.artifact.id === id) {
        return { conversation: c.id, artifact: b.artifact, savedTo: b.savedTo ?? null };
      }
    }
  }
  throw new RemoteError('that file is not in this conversation');
}

export function suggestArtifact(ctx: RemoteContext, params: RemoteParams) {
  const { artifact } = findArtifact(params);
  const root = ctx.root();
  return {
    path: suggestedArtifactPath(artifact, useWorkspaceStore.getState().tree),
    workspace: root ? baseName(root) : null,
  };
}

export async function saveArtifact(ctx: RemoteContext, params: RemoteParams) {
  const { conversation, artifact, savedTo } = findArtifact(params);
  if (savedTo) throw new RemoteError(`it is already saved, to ${savedTo}`);
  const rel = typeof params.path === 'string' ? params.path.trim() : '';
  if (!rel) throw new RemoteError('where should it go?');
  if (rel.startsWith('/') || isWindowsPath(rel)) {
    throw new RemoteError('give a path inside the workspace, like docs/report.pdf');
  }
  const state = typeof artifact.state === 'string' ? artifact.state : 'complete';
  if (state !== 'complete') throw new RemoteError(`that file never arrived complete (${state})`);
  const root = ctx.root();
  const from = typeof artifact.path === 'string' ? artifact.path : '';
  if (!root || !from) throw new RemoteError('that file is not in this conversation');
  try {
    await copilot.artifactSave(root, rel, from);
  } catch (e) {
    throw new RemoteError(errorText(e));
  }
  const where = joinPath(root, rel);
  useConversationStore.getState().markArtifactSaved(conversation, String(artifact.id), where);
  return { savedTo: where };
}
