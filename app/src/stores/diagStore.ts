// The diagnostics responder: answers the desktop program's pings so that it can tell the page is
// alive, and keeps the start mode and the last stall record for the views that show them.

import { create } from 'zustand';
import { diag } from '../ipc/commands';
import type { Unlisten } from '../ipc/bridge';
import { logFailure } from '../ipc/devlog';

interface DiagState {
  mode: 'normal' | 'diagnose' | 'safe';
  lastStall: unknown;
}

export const useDiagStore = create<DiagState>(() => ({ mode: 'normal', lastStall: null }));

/** Starts before the first render; a failure anywhere only means nothing is shown. */
export function startDiagResponder(): Promise<Unlisten | void> {
  const pong = () => void diag.pong().catch(logFailure('diag', 'answer the ping'));
  pong();
  diag.mode().then(
    (mode) => useDiagStore.setState({ mode }),
    () => undefined,
  );
  diag.lastStall().then(
    (lastStall) => useDiagStore.setState({ lastStall }),
    () => undefined,
  );
  return diag.onPing(pong).catch(logFailure('diag', 'listen for pings'));
}
