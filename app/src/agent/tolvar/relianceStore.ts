// How much Tolvar leans on Claude right now: the Auto engagement that a reported Claude limit
// starts. A limit is the account's, not one conversation's, so one engagement serves the page.

import { create } from 'zustand';
import { logEvent } from '../../ipc/devlog';
import { detectLimit, replaces, resolvedStop, type Engagement } from './auto';

export interface RelianceState {
  engagement: Engagement | null;
  /** Offers a Claude error to the limit detector; answers whether it engaged a lower stop. */
  reportClaudeError(text: string, now?: number): boolean;
  /** The stop a conversation's reliance gives now, ending an engagement whose window passed. */
  stopFor(reliance: number, now?: number): number;
  /** Ends the engagement (the user chose a stop). */
  clear(): void;
}

export const useRelianceStore = create<RelianceState>((set, get) => ({
  engagement: null,
  reportClaudeError: (text, now = Date.now()) => {
    const next = detectLimit(text, now);
    if (!next || !replaces(get().engagement, next, now)) return false;
    set({ engagement: next });
    return true;
  },
  stopFor: (reliance, now = Date.now()) => {
    const { engagement } = get();
    if (engagement && engagement.until <= now) set({ engagement: null });
    return resolvedStop(reliance, get().engagement, now);
  },
  clear: () => set({ engagement: null }),
}));

/** Offers a Claude error to the limit detector, and notes in the page log when Auto engaged. */
export function offerClaudeError(text: string): void {
  if (!useRelianceStore.getState().reportClaudeError(text)) return;
  const kind = useRelianceStore.getState().engagement?.kind ?? 'session';
  logEvent('agent', 'info', `Claude reported a ${kind} limit; Auto reliance is engaged`);
}
