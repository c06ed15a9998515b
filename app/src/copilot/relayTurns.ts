// The relay turn records: every step of every Copilot turn this session, with its verdict and
// timing. The automation steps write them (`recordRelayTurn`); the diagnostics view reads and
// copies them. States, counts, durations and paths only: never a prompt, an answer or a file.

import { create } from 'zustand';

export type RelayVerdict = 'running' | 'ok' | 'warn' | 'fail' | 'skip';

export interface RelayStep {
  id: string;
  label: string;
  verdict: RelayVerdict;
  startedAt: number;
  /** Null while the step runs. */
  ms: number | null;
  detail: string[];
}

export interface RelayTurn {
  id: string;
  sessionId: string;
  agentId: string;
  startedAt: number;
  /** Null while the turn runs. */
  endedAt: number | null;
  promptChars: number;
  /** Null while the turn runs. */
  outcome: string | null;
  steps: RelayStep[];
}

/** How many turns are kept, newest first. */
export const RELAY_TURNS_KEPT = 12;

interface RelayTurnsState {
  turns: RelayTurn[];
  /** Adds the turn, or replaces the record of the same id, and keeps the newest few. */
  record(turn: RelayTurn): void;
  clear(): void;
}

export const useRelayTurnsStore = create<RelayTurnsState>((set) => ({
  turns: [],
  record: (turn) =>
    set((s) => {
      const others = s.turns.filter((t) => t.id !== turn.id);
      const turns = [turn, ...others].sort((a, b) => b.startedAt - a.startedAt);
      return { turns: turns.slice(0, RELAY_TURNS_KEPT) };
    }),
  clear: () => set({ turns: [] }),
}));

export const recordRelayTurn = (turn: RelayTurn) => useRelayTurnsStore.getState().record(turn);
