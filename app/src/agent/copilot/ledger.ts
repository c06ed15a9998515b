// What a Tolvar conversation has sent to its Copilot thread, so that a file goes once and again
// only when it changed on disk. In memory; a new Copilot thread starts it afresh.

import type { PatchExpectation } from '../../ipc/commands';

export interface SentFile {
  path: string;
  size: number;
  mtimeMs: number;
  turn: number;
  road: 'attach' | 'inline';
}

export interface Ledger {
  sent: Map<string, SentFile>;
  /** Paths Copilot asked for that have not gone yet. */
  requested: Set<string>;
  turn: number;
}

export type DecisionKind = 'requested' | 'new' | 'held' | 'changed';

export interface LedgerDecision {
  kind: DecisionKind;
  why: string;
}

export interface OnDisk {
  size: number;
  mtimeMs: number;
}

export const newLedger = (): Ledger => ({ sent: new Map(), requested: new Set(), turn: 0 });

export function beginLedgerTurn(l: Ledger): number {
  l.turn += 1;
  return l.turn;
}

export function decide(l: Ledger, rel: string, disk: OnDisk | null): LedgerDecision {
  if (l.requested.has(rel)) return { kind: 'requested', why: 'Copilot asked for this one by name' };
  const sent = l.sent.get(rel);
  if (!sent) return { kind: 'new', why: 'not yet in this conversation' };
  if (!disk)
    return { kind: 'changed', why: 'could not be checked on disk, so it is being sent again' };
  if (disk.size !== sent.size) {
    return {
      kind: 'changed',
      why: `changed on disk since turn ${sent.turn} (${sent.size} B → ${disk.size} B)`,
    };
  }
  if (disk.mtimeMs !== sent.mtimeMs)
    return { kind: 'changed', why: `edited on disk since turn ${sent.turn}` };
  return { kind: 'held', why: `already in this conversation, sent on turn ${sent.turn}` };
}

export function recordSent(l: Ledger, rel: string, disk: OnDisk, road: SentFile['road']): void {
  l.sent.set(rel, { path: rel, size: disk.size, mtimeMs: disk.mtimeMs, turn: l.turn, road });
  l.requested.delete(rel);
}

export function expectations(l: Ledger, rels: string[]): PatchExpectation[] {
  const out: PatchExpectation[] = [];
  for (const rel of rels) {
    const s = l.sent.get(rel);
    if (s) out.push({ rel, size: s.size, mtimeMs: s.mtimeMs });
  }
  return out;
}

/** A new thread has none of the files. */
export function forgetSent(l: Ledger): void {
  l.sent.clear();
}
