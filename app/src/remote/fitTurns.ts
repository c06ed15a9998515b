// Keeping what goes to a phone within its size limits: one pushed turn at most 256 KiB of JSON,
// and the turns of an opened conversation together at most 256 KiB.

export const TURN_LIMIT_BYTES = 256 * 1024;
const NOTICE_ROOM = 200;

export interface RemoteBlock {
  kind: string;
  text?: string;
  result?: unknown;
  [key: string]: unknown;
}

export interface RemoteTurn {
  id: string;
  role: string;
  blocks: RemoteBlock[];
  [key: string]: unknown;
}

const encoder = new TextEncoder();

export function jsonBytes(value: unknown): number {
  return encoder.encode(JSON.stringify(value)).length;
}

function notice(text: string): RemoteBlock {
  return { kind: 'notice', text, clipped: false };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/**
 * `turn` within `budget` bytes: as it is when it fits; else without its step results; else only
 * its newest blocks that fit, after a notice of how many earlier steps stay on the desk.
 */
export function fitTurn(turn: RemoteTurn, budget = TURN_LIMIT_BYTES): RemoteTurn {
  if (jsonBytes(turn) <= budget) return turn;
  const lean: RemoteTurn = {
    ...turn,
    blocks: turn.blocks.map((b) => (b.kind === 'tool' ? { ...b, result: null } : b)),
  };
  if (jsonBytes(lean) <= budget) return lean;
  const room = budget - NOTICE_ROOM - jsonBytes({ ...lean, blocks: [] });
  const kept: RemoteBlock[] = [];
  let used = 0;
  for (let i = lean.blocks.length - 1; i >= 0; i--) {
    const size = jsonBytes(lean.blocks[i]) + 1;
    if (used + size > room) break;
    kept.unshift(lean.blocks[i]);
    used += size;
  }
  const dropped = lean.blocks.length - kept.length;
  const text = `${plural(dropped, 'earlier step')} of this turn are on the desk only.`;
  return { ...lean, blocks: [notice(text), ...kept] };
}

/**
 * The turns of an opened conversation within `budget` together, newest first in the fitting: the
 * newest gets half; an older turn that does not fit what is left keeps its text blocks only
 * (each cut to 1000 characters) with a notice, failing that it goes without blocks. Every turn
 * is sent, so that the phone's turn indexes stay the desk's; a reduced one goes without its cost,
 * which the conversation's own cost still holds.
 */
export function fitOpenedTurns(turns: RemoteTurn[], budget = TURN_LIMIT_BYTES): RemoteTurn[] {
  const out: RemoteTurn[] = [];
  let left = budget;
  for (let i = turns.length - 1; i >= 0; i--) {
    const turn = turns[i];
    let fitted: RemoteTurn = i === turns.length - 1 ? fitTurn(turn, Math.floor(budget / 2)) : turn;
    if (jsonBytes(fitted) > left) {
      const texts = turn.blocks
        .filter((b) => b.kind === 'text')
        .map((b) => ({ ...b, text: cut(b.text ?? '', 1000) }));
      const removed = turn.blocks.length - texts.length;
      const steps = `${plural(removed, 'step')} not sent to the phone: open this conversation on the desk for them.`;
      fitted = { ...turn, blocks: [notice(steps), ...texts], cost: [] };
      if (jsonBytes(fitted) > left) fitted = { ...turn, blocks: [], cost: [] };
    }
    left = Math.max(0, left - jsonBytes(fitted));
    out.unshift(fitted);
  }
  return out;
}

function cut(text: string, limit: number): string {
  return text.length > limit ? `${text.slice(0, limit)}…` : text;
}
