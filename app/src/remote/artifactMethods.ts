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
import { suggestArtifactPath } from '../agent/turns/artifactPath';

function childNames(tree: WorkspaceTreeNode | null, rel: string): Set<string> | null {
  let node = tree;
  for (const name of rel ? rel.split('/') : []) {
    node = node?.children?.find((c) => c.is_dir && c.name === name) ?? null;
  }
  return node ? new Set((node.children ?? []).map((c) => c.name)) : null;
}

/** Where a produced file would go by the loaded tree, relative to the root; never a taken name. */
export function suggestedArtifactPath(
  artifact: Record<string, unknown>,
  tree: WorkspaceTreeNode | null,
  now = new Date(),
): Promise<string> {
  const stat = async (rels: string[]) =>
    rels.map((rel) => {
      const slash = rel.lastIndexOf('/');
      if (childNames(tree, rel) !== null) return { exists: true, isDir: true };
      const names = childNames(tree, slash < 0 ? '' : rel.slice(0, slash));
      return { exists: !!names?.has(rel.slice(slash + 1)), isDir: false };
    });
  return suggestArtifactPath(artifact, stat, now.getTime());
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

export async function suggestArtifact(ctx: RemoteContext, params: RemoteParams) {
  const { artifact } = findArtifact(params);
  const root = ctx.root();
  return {
    path: await suggestedArtifactPath(artifact, useWorkspaceStore.getState().tree),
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
