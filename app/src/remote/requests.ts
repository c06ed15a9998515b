// The page's side of requests from a paired phone: each companion:request runs one method through
// the shared dispatch and, when the request has an id, is answered with companion_respond; the
// change stream goes to every phone, and every row again to a phone that comes online. Only once
// these listen is the desk told that requests may be routed here.

import { companion, desk, hook } from '../ipc/commands';
import { errorText, type Unlisten } from '../ipc/bridge';
import { logEvent, logFailure } from '../ipc/devlog';
import { useConversationStore } from '../agent/conversationStore';
import { startChangeStream } from './changeStream';
import { remoteContext } from './context';
import type { RemoteRequest } from './methods';
import { RepeatMemo } from './repeats';

/** The phone a companion:state event says came online, else null. */
function cameOnline(payload: unknown): string | null {
  const e = (payload ?? {}) as Record<string, unknown>;
  return e.kind === 'peer' && e.online === true && typeof e.device === 'string' ? e.device : null;
}

/** Serves phone requests for the page's life; the answer undoes every listener. */
export async function listenRemoteRequests(): Promise<Unlisten> {
  const { ctx, stop } = await remoteContext();
  const memo = new RepeatMemo();
  const undo: Unlisten[] = [stop];
  const stream = startChangeStream((method, payload, device) => {
    companion.push(method, payload, device).catch(() => undefined);
  });
  undo.push(() => stream.stop());
  const registered = await Promise.allSettled([
    companion.onRequest((payload) => {
      const request = payload as unknown as RemoteRequest;
      // The methods, with the turn and artifact shapes they answer in, load with the first request.
      void import('./methods')
        .then((methods) => methods.runRemoteMethod(ctx, memo, request))
        .catch((e: unknown) => ({ result: null, error: errorText(e) }))
        .then(({ result, error }) => {
          if (error) logEvent('companion', 'warn', `${request.method} from a phone: ${error}`);
          if (request.id === null || request.id === undefined) return;
          companion
            .respond(request.device, request.id, error ? null : result, error ?? null)
            .catch(() => undefined);
        });
    }),
    companion.onState((payload) => {
      const device = cameOnline(payload);
      if (device) stream.resendTo(device);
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
