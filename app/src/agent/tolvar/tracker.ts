// What orientation a Claude session already holds. A Claude session keeps what it was told, so a
// workspace brief, learnings, rules or map it already has unchanged is not sent again; a changed
// one is sent whole (or, for the map, as its added lines when that is shorter).

export type OrientationKind = 'note' | 'learnings' | 'map' | 'estate';
export type OrientationState = 'new' | 'held' | 'changed';

export const KIND_LABELS: Record<OrientationKind, string> = {
  note: "this workspace's TOLVAR.md",
  learnings: 'what earlier conversations learned here',
  map: 'the workspace map',
  estate: "this workspace's rules and existing projects",
};

/** Length, ":" and the 32-bit FNV-1a hash of the UTF-16 code units, in lower-case hex. */
export function fingerprint(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return `${text.length}:${hash.toString(16)}`;
}

interface Sent {
  print: string;
  count: number;
  turn: number;
  lines?: string[];
  whole?: boolean;
}

export interface Decision {
  kind: OrientationKind;
  state: OrientationState;
  reason: string;
  count: number;
  /** For held and changed kinds: the turn it was last sent on. */
  turn?: number;
  /** For the map: the lines added since, when only lines were added (at most 24). */
  added?: string[];
}

export interface Tracker {
  turn: number;
  sent: Partial<Record<OrientationKind, Sent>>;
}

export const newTracker = (): Tracker => ({ turn: 0, sent: {} });

/** Starts a turn; answers its number. */
export function beginTurn(t: Tracker): number {
  t.turn += 1;
  return t.turn;
}

/** Forgets everything: a new, compacted or lost Claude session holds nothing. */
export function forget(t: Tracker): void {
  t.sent = {};
}

export function decide(
  t: Tracker,
  kind: OrientationKind,
  text: string,
  lines?: string[],
): Decision {
  const before = t.sent[kind];
  const count = text.length;
  if (!before) {
    return {
      kind,
      state: 'new',
      reason: text ? 'not yet in this session' : 'nothing to send',
      count,
    };
  }
  if (before.print === fingerprint(text)) {
    return {
      kind,
      state: 'held',
      reason: `already in this session, sent on turn ${before.turn}`,
      count,
      turn: before.turn,
    };
  }
  const d: Decision = {
    kind,
    state: 'changed',
    reason: `changed since turn ${before.turn} (${before.count} → ${count} characters)`,
    count,
    turn: before.turn,
  };
  if (kind === 'map' && lines && before.lines) {
    const old = new Set(before.lines);
    const now = new Set(lines);
    const removed = before.lines.some((l) => !now.has(l));
    const added = lines.filter((l) => !old.has(l));
    if (!removed && added.length <= 24) d.added = added;
  }
  return d;
}

/** Records what was sent on this turn once the hand-off answered. */
export function record(
  t: Tracker,
  kind: OrientationKind,
  text: string,
  extra: { lines?: string[]; whole?: boolean } = {},
): void {
  t.sent[kind] = { print: fingerprint(text), count: text.length, turn: t.turn, ...extra };
}

/** The step detail: what was sent and what was held. */
export function decisionDetail(decisions: Decision[]): string {
  const sent = decisions.filter((d) => d.state !== 'held' && d.count > 0);
  const held = decisions.filter((d) => d.state === 'held');
  const parts: string[] = [];
  if (sent.length)
    parts.push(
      `sent ${sent.map((d) => `${d.kind} (${d.state}, ${d.count} characters)`).join(', ')}`,
    );
  if (held.length) {
    const total = held.reduce((n, d) => n + d.count, 0);
    parts.push(
      `held ${held.map((d) => d.kind).join(', ')} — ${total} characters the session already has`,
    );
  }
  return parts.length ? parts.join('; ') : 'no orientation in this brief';
}

/** The sentence naming what the session already holds, or ''. */
export function heldSentence(decisions: Decision[]): string {
  const held = decisions.filter((d) => d.state === 'held');
  if (!held.length) return '';
  const items = held.map((d) => `${KIND_LABELS[d.kind]} (turn ${d.turn}, ${d.count} characters)`);
  const list =
    items.length === 1
      ? items[0]
      : `${items.slice(0, -1).join('; ')}; and ${items[items.length - 1]}`;
  let text = `ALREADY IN THIS SESSION, not repeated here: ${list}. Scroll back in this session for any of it; it has not changed and it has not been withdrawn.`;
  if (held.some((d) => d.kind === 'map')) {
    text +=
      ' The map is the same capped, pruned listing you were sent, which is not a statement about what is on disk now; use list_files or find_files if that matters.';
  }
  return text;
}
