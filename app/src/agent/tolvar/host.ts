// The real leg host: the desktop's agent commands, and the page's own API loop for legs whose
// agent runs in process. Leg updates go the same way as the desktop's agent events.

import { agent } from '../../ipc/commands';
import { apiHistory, cancelApi, runApi, setApiHistory } from '../api/agent';
import { applyUpdate } from '../sessionEvents';
import type { LegHost } from './legs';

let host: LegHost | null = null;

export function legHost(): LegHost {
  host ??= {
    start: (a) => agent.start(a),
    prompt: (id, text, context, options) =>
      agent.prompt(id, [{ type: 'text', text }], context as never, options as never),
    cancel: (id) => agent.cancel(id),
    stop: (id) => agent.stop(id),
    setPolicy: (id, p) =>
      agent.setPolicy({
        sessionId: id,
        autoApproveEdits: p.autoApproveEdits,
        autoApproveCommands: p.autoApproveCommands,
        guardrails: p.guardrails,
      }),
    allowOutside: (id, path) => agent.allowOutside(id, path),
    unlock: (id, path) => agent.unlock(id, path),
    inProcess: {
      run: async (id, text, context, options) => {
        try {
          return await runApi(id, text, context, (u) => applyUpdate(id, u), options);
        } catch (error) {
          return {
            stopReason: 'error',
            error: error instanceof Error ? error.message : String(error),
          };
        }
      },
      cancel: cancelApi,
      history: apiHistory,
      setHistory: setApiHistory,
    },
  };
  return host;
}

/** Test seam: a host of fakes. */
export function setLegHost(fake: LegHost | null): void {
  host = fake;
}
