// The page's own dev log: what the page logs itself plus every qor:log record the desktop program
// sends. Ids count up for the page's lifetime (a clear does not restart them).

import { create } from 'zustand';
import { devlog } from './commands';
import { errorText, type Unlisten } from './bridge';

export const DEV_LOG_LIMIT = 500;

export type LogLevel = 'info' | 'warn' | 'error' | string;

export interface DevLogEntry {
  id: number;
  ts: number;
  category: string;
  level: LogLevel;
  message: string;
}

interface DevLogState {
  entries: DevLogEntry[];
  nextId: number;
  append(entry: Omit<DevLogEntry, 'id'>): void;
  clear(): void;
}

export const useDevLogStore = create<DevLogState>((set) => ({
  entries: [],
  nextId: 1,
  append: (entry) =>
    set((state) => {
      const next = [...state.entries, { ...entry, id: state.nextId }];
      return {
        entries: next.length > DEV_LOG_LIMIT ? next.slice(next.length - DEV_LOG_LIMIT) : next,
        nextId: state.nextId + 1,
      };
    }),
  clear: () => set({ entries: [] }),
}));

/** Appends a line to the dev log; nothing is sent to the desktop program. */
export function logEvent(category: string, level: LogLevel, message: string): void {
  useDevLogStore.getState().append({ ts: Date.now(), category, level, message });
}

/**
 * The handler for a failure that changes nothing for the user: `promise.catch(logFailure('agent',
 * 'stop the session'))` resolves to undefined as before, and the dev log says "could not stop the
 * session: " with the reason, so a failure nobody sees is still on record.
 */
export function logFailure(category: string, action: string): (error: unknown) => undefined {
  return (error) => {
    logEvent(category, 'warn', `could not ${action}: ${errorText(error)}`);
    return undefined;
  };
}

/** Merges the desktop program's log records into the dev log. */
export function initDevLogListeners(): Promise<Unlisten> {
  return devlog.onLog((record) => {
    const r = (record ?? {}) as Partial<DevLogEntry>;
    useDevLogStore.getState().append({
      ts: typeof r.ts === 'number' ? r.ts : Date.now(),
      category: String(r.category ?? 'app'),
      level: String(r.level ?? 'info'),
      message: String(r.message ?? ''),
    });
  });
}
