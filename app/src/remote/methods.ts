// Every method a paired phone or an allowed outside tool may call, keyed by its name, and the one
// dispatch that runs them. Both ways in (companion:request from the relay and requests from the
// local hook) go through `runRemoteMethod`, so a method behaves the same whoever asks.

import { baseName } from '../paths';
import * as agentSide from './agentMethods';
import { saveArtifact, suggestArtifact } from './artifactMethods';
import { agentCatalog } from './catalogMethod';
import type { RemoteContext, RemoteParams } from './context';
import {
  listProjects,
  lookupProject,
  openProject,
  readOfferedFile,
  treeChildren,
} from './projectMethods';
import type { RepeatMemo } from './repeats';

export { RemoteError, type RemoteContext } from './context';

export const PROTOCOL = 1;
export const APP_NAME = 'Quorvane';
export const FEATURES = [
  'catalog',
  'rename',
  'preview',
  'prompt-returns-early',
  'close',
  'export',
  'relpaths',
  'closed',
  'move',
  'once',
  'open-window',
  'pre-prompt',
  'policy-reliance',
  'park',
  'claude-sessions',
  'save-file',
  'restored',
  'lookup',
  'focus',
];

export interface RemoteRequest {
  device: string;
  id: number | null;
  method: string;
  params: RemoteParams;
}

export type RemoteMethod = (ctx: RemoteContext, params: RemoteParams) => Promise<unknown> | unknown;

function hello(ctx: RemoteContext) {
  const root = ctx.root();
  return {
    protocol: PROTOCOL,
    app: APP_NAME,
    version: ctx.version,
    desk: ctx.host || APP_NAME,
    features: [...FEATURES],
    project: root
      ? { handle: ctx.handles.give('p', root), path: root, name: baseName(root) }
      : null,
  };
}

export const REMOTE_METHODS: Readonly<Record<string, RemoteMethod>> = {
  'desk.hello': hello,
  'projects.list': listProjects,
  'projects.lookup': lookupProject,
  'projects.open': openProject,
  'tree.children': treeChildren,
  'file.read': readOfferedFile,
  'agent.conversations': agentSide.listConversations,
  'agent.open': agentSide.openConversation,
  'agent.new': agentSide.startConversation,
  'agent.prompt': agentSide.promptConversation,
  'agent.rename': agentSide.renameConversation,
  'agent.close': agentSide.closeConversation,
  'agent.closedList': agentSide.listClosed,
  'agent.reopen': agentSide.reopenConversation,
  'agent.delete': agentSide.deleteConversation,
  'agent.move': agentSide.moveConversation,
  'agent.export': agentSide.exportConversation,
  'agent.catalog': agentCatalog,
  'agent.claudeSessions': agentSide.listClaudeSessions,
  'agent.carryOn': agentSide.carryOnSession,
  'artifact.suggest': suggestArtifact,
  'artifact.save': saveArtifact,
  'agent.cancel': agentSide.cancelTurn,
  'agent.gate': agentSide.answerGate,
  'agent.policy': agentSide.applyPolicy,
};

/**
 * Runs one request's method: the answer's result, or its error sentence. A refusal changes
 * nothing; keyed repeats of the starting methods get the first answer (`memo`). `allowed`, when
 * given, names the methods this way in may call; the others answer as unknown.
 */
export async function runRemoteMethod(
  ctx: RemoteContext,
  memo: RepeatMemo,
  request: Pick<RemoteRequest, 'method' | 'params'>,
  allowed?: ReadonlySet<string>,
): Promise<{ result?: unknown; error?: string }> {
  const method = Object.hasOwn(REMOTE_METHODS, request.method)
    ? REMOTE_METHODS[request.method]
    : undefined;
  if (!method || (allowed && !allowed.has(request.method))) {
    return { error: `this desk does not know "${request.method}"` };
  }
  const params =
    request.params && typeof request.params === 'object' && !Array.isArray(request.params)
      ? request.params
      : {};
  try {
    const result = await memo.run(request.method, params, async () => method(ctx, params));
    return { result: result ?? null };
  } catch (e) {
    return { error: e instanceof Error ? e.message : String(e) };
  }
}
