// The diagnostics responder: answers the desktop program's pings so that it can tell the page is
// alive, and keeps the start mode, the last stall record and, in diagnose mode, the live state
// for the banner and the panel that show them.

import { create } from 'zustand';
import { diag } from '../ipc/commands';
import { errorText, type Unlisten } from '../ipc/bridge';
import { logFailure } from '../ipc/devlog';
import { copyText } from '../diag/clipboard';

export type DiagMode = 'normal' | 'diagnose' | 'safe';

export interface StallRecord {
  whenMs: number;
  dir: string;
  report: string;
  why: string;
  seen: boolean;
}

export interface DiagStateAnswer {
  mode: DiagMode;
  uptimeMs: number;
  lastPongAgeMs: number | null;
  maxGapMs: number;
  stalls: number;
  marks: { name: string; ms: number }[];
}

export const DIAG_POLL_MS = 1500;

interface DiagState {
  mode: DiagMode;
  stall: StallRecord | null;
  status: string | null;
  state: DiagStateAnswer | null;
  panelShown: boolean;
  copyReport(): Promise<void>;
  reveal(): void;
  restart(mode: DiagMode): void;
  dismiss(): void;
  capture(): Promise<void>;
  showPanel(shown: boolean): void;
}

export const useDiagStore = create<DiagState>((set) => ({
  mode: 'normal',
  stall: null,
  status: null,
  state: null,
  panelShown: true,
  async copyReport() {
    try {
      await copyText(await diag.reportText());
      set({ status: 'Report copied. Paste it to whoever is helping.' });
    } catch (e) {
      set({ status: `Could not copy: ${errorText(e)}` });
    }
  },
  reveal: () => void diag.reveal().catch(() => undefined),
  restart: (mode) =>
    void diag.restart(mode).catch((e) => set({ status: `Restart failed: ${errorText(e)}` })),
  dismiss() {
    void diag.dismiss().catch(() => undefined);
    set({ stall: null, status: null });
  },
  async capture() {
    set({ status: 'Capturing (about 5 s)...' });
    try {
      const record = (await diag.capture()) as unknown as StallRecord;
      set({ status: `Saved ${record.report}` });
    } catch (e) {
      set({ status: `Failed: ${errorText(e)}` });
    }
  },
  showPanel: (panelShown) => set({ panelShown }),
}));

let poll: ReturnType<typeof setInterval> | null = null;

function readState(): void {
  diag.state().then(
    (state) => useDiagStore.setState({ state: state as unknown as DiagStateAnswer }),
    () => undefined,
  );
}

/** Diagnose mode only: the live state at once and every 1.5 s, shown or not. */
function startPolling(): void {
  if (poll) return;
  readState();
  poll = setInterval(readState, DIAG_POLL_MS);
}

export function stopDiagPollingForTests(): void {
  if (poll) clearInterval(poll);
  poll = null;
}

/** Starts before the first render; a failure anywhere only means nothing is shown. */
export function startDiagResponder(): Promise<Unlisten | void> {
  const pong = () => void diag.pong().catch(logFailure('diag', 'answer the ping'));
  pong();
  diag.mode().then(
    (mode) => {
      useDiagStore.setState({ mode });
      if (mode === 'diagnose') startPolling();
    },
    () => undefined,
  );
  diag.lastStall().then(
    (stall) => useDiagStore.setState({ stall: (stall as unknown as StallRecord) ?? null }),
    () => undefined,
  );
  return diag.onPing(pong).catch(logFailure('diag', 'listen for pings'));
}
