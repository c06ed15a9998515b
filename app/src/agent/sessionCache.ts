// useSessionCacheStore: what driving the sessions remembers between calls. Nothing here is drawn;
// it lives in a store so that it starts afresh with the other stores (and in tests with them).
// Every change replaces the record it changes, so the start state stays untouched.

import { create } from 'zustand';
import type { MemorySet } from './memory';

export interface SessionCacheState {
  /** Conversations whose turn is being sent; a second send of one of them does nothing. */
  sending: string[];
  /** When a file an agent read was last shown in the editor, per absolute path. */
  shownAt: Record<string, number>;
  /** The Claude memories read per folder and kind, with when they were read. */
  memories: Record<string, { at: number; set: MemorySet | null }>;
  /** The memory files each conversation has been sent already. */
  sentMemories: Record<string, string[]>;
  /** The editor context agents were last handed, as JSON; null when unknown (none yet, or the last failed). */
  pushedContext: string | null;
}

export const useSessionCacheStore = create<SessionCacheState>(() => ({
  sending: [],
  shownAt: {},
  memories: {},
  sentMemories: {},
  pushedContext: null,
}));
