// The page's side of requests from a paired phone: each companion:request runs one method through
// the shared dispatch and, when the request has an id, is answered with companion_respond; the
// change stream goes to every phone, and again whole to a phone that comes online. Only once
// these listen is the desk told that requests may be routed here.

import { app as appCommands, companion, desk, hook, type BuildInfo } from '../ipc/commands';
import type { Unlisten } from '../ipc/bridge';
import { logEvent, logFailure } from '../ipc/devlog';
import { useConversationStore } from '../agent/conversationStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { startChangeStream } from './changeStream';
import { RemoteHandles } from './handles';
import { runRemoteMethod, type RemoteContext, type RemoteRequest } from './methods';
import { RepeatMemo } from './repeats';

/**
 * The context the page's remote methods share while `stop` is not called. Handles name paths of
 * one open folder only: they are forgotten whenever the open folder changes.
 */
export async function remoteContext(): Promise<{ ctx: RemoteContext; stop: Unlisten }> {
  const info: Partial<BuildInfo> = (await appCommands.buildInfo().catch(() => null)) ?? {};
  const handles = new RemoteHandles();
  const stop = useWorkspaceStore.subscribe((state, before) => {
    if (state.root !== before.root) handles.reset();
  });
  const ctx: RemoteContext = {
    handles,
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
  return { ctx, stop };
}

function cameOnline(payload: unknown): boolean {
  const e = (payload ?? {}) as Record<string, unknown>;
  return e.kind === 'peer' && e.online === true;
}

/** Serves phone requests for the page's life; the answer undoes every listener. */
export async function listenRemoteRequests(): Promise<Unlisten> {
  const { ctx, stop } = await remoteContext();
  const memo = new RepeatMemo();
  const undo: Unlisten[] = [stop];
  const stream = startChangeStream((method, payload) => {
    companion.push(method, payload).catch(() => undefined);
  });
  undo.push(() => stream.stop());
  const registered = await Promise.allSettled([
    companion.onRequest((payload) => {
      const request = payload as unknown as RemoteRequest;
      void runRemoteMethod(ctx, memo, request).then(({ result, error }) => {
        if (error) logEvent('companion', 'warn', `${request.method} from a phone: ${error}`);
        if (request.id === null || request.id === undefined) return;
        companion
          .respond(request.device, request.id, error ? null : result, error ?? null)
          .catch(() => undefined);
      });
    }),
    companion.onState((payload) => {
      if (cameOnline(payload)) stream.restart();
    }),
    hook.onSelectConversation((payload) => {
      const id = payload?.conversation;
      if (typeof id === 'string') useConversationStore.getState().select(id);
    }),
  ]);
  for (const r of registered) if (r.status === 'fulfilled') undo.push(r.value);
  // Requests for this window wait at the host until the page says it listens.
  desk.listenerReady().catch(logFailure('desk', 'say the page listens'));
  return () => {
    for (const u of undo.splice(0)) u();
  };
}
