// The dap:* events the Run & Debug view listens to, installed once when the page starts.

import { dap } from '../ipc/commands';
import type { Unlisten } from '../ipc/bridge';
import { useDebugStore } from './debugStore';

export async function installDebugListeners(): Promise<Unlisten> {
  const store = () => useDebugStore.getState();
  const undo = await Promise.all([
    dap.onStopped((e) => void store().handleStopped(e.sessionId, e.threadId ?? null)),
    dap.onOutput((e) => store().handleOutput(e.sessionId, e.category, e.output)),
    dap.onTerminated((e) => store().handleTerminated(e.sessionId)),
    // The page sets no breakpoints, so the adapter's readiness changes nothing here.
    dap.onInitialized(() => {}),
  ]);
  return () => undo.forEach((unlisten) => unlisten());
}
