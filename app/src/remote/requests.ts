// The page's side of requests from a paired phone or an outside tool: each companion:request runs
// one method and, when the request has an id, is answered with companion_respond.

import { app as appCommands, companion, type BuildInfo } from '../ipc/commands';
import type { Unlisten } from '../ipc/bridge';
import { logEvent } from '../ipc/devlog';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { RemoteHandles } from './handles';
import { RepeatMemo } from './repeats';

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
  params: Record<string, unknown>;
}

/** A method's refusal: its one sentence goes back as the answer's error. */
export class RemoteError extends Error {}

export interface RemoteContext {
  handles: RemoteHandles;
  version: string;
  host: string;
  root: () => string | null;
  readFile: (path: string) => Promise<{ text: string; bytes: number; truncated: boolean }>;
}

type Method = (ctx: RemoteContext, params: Record<string, unknown>) => Promise<unknown> | unknown;

const baseName = (path: string) => path.replace(/\/+$/, '').split('/').pop() || path;

function relativeTo(root: string | null, path: string): string {
  if (root && path.startsWith(`${root.replace(/\/+$/, '')}/`)) {
    return path.slice(root.replace(/\/+$/, '').length + 1);
  }
  return path;
}

export const METHODS: Record<string, Method> = {
  'desk.hello': (ctx) => {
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
  },
  'file.read': async (ctx, params) => {
    const path = ctx.handles.resolve('f', params.file);
    if (!path) throw new RemoteError('that file is not one this desk offered');
    const file = await ctx.readFile(path);
    return { path, rel: relativeTo(ctx.root(), path), name: baseName(path), ...file };
  },
};

/** Runs one request's method; the answer's result, or its error sentence. */
export async function runRequest(
  ctx: RemoteContext,
  memo: RepeatMemo,
  request: RemoteRequest,
): Promise<{ result?: unknown; error?: string }> {
  const method = METHODS[request.method];
  if (!method) return { error: `this desk does not know "${request.method}"` };
  const params = request.params && typeof request.params === 'object' ? request.params : {};
  try {
    const result = await memo.run(request.method, params, async () => method(ctx, params));
    return { result: result ?? null };
  } catch (e) {
    return { error: e instanceof Error ? e.message : String(e) };
  }
}

/** Listens for companion:request for the page's life; answers every request that has an id. */
export async function listenRemoteRequests(): Promise<Unlisten> {
  const info: BuildInfo = await appCommands.buildInfo().catch(() => ({ version: '' }));
  const ctx: RemoteContext = {
    handles: new RemoteHandles(),
    version: String(info.version ?? ''),
    host: typeof info.host === 'string' ? info.host : '',
    root: () => useWorkspaceStore.getState().root,
    readFile: async (path) =>
      (await companion.readFile(path)) as unknown as {
        text: string;
        bytes: number;
        truncated: boolean;
      },
  };
  const memo = new RepeatMemo();
  let lastRoot = ctx.root();
  return companion.onRequest((payload) => {
    const request = payload as unknown as RemoteRequest;
    // Handles name paths of one open folder only.
    if (ctx.root() !== lastRoot) {
      lastRoot = ctx.root();
      ctx.handles.reset();
    }
    void runRequest(ctx, memo, request).then(({ result, error }) => {
      if (error) logEvent('companion', 'warn', `${request.method} from a phone: ${error}`);
      if (request.id === null || request.id === undefined) return;
      companion
        .respond(request.device, request.id, error ? null : result, error ?? null)
        .catch(() => undefined);
    });
  });
}
