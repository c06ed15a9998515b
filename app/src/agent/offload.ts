// Moving big step outputs out of the saved conversations into blob files. A saved conversation is
// rewritten whole on every change, so a few large command outputs in old turns would make every
// save slow; once moved, a step keeps only a short preview and the blob is read back when drawn.

import { mapBlocks } from './conversation';
import type { Conversation, Offloaded, ToolStep } from './types';

export const OFFLOAD_MIN_CHARS = 2048;
export const OFFLOAD_MAX_PER_PASS = 500;
const PREVIEW_CHARS = 400;
// The newest turns are still being read and may still change.
const KEEP_RECENT_TURNS = 2;

export interface OffloadCandidate {
  turnId: string;
  stepId: string;
  key: string;
  text: string;
  bytes: number;
  preview: string;
  /** The step's result plus output length when the text was made. */
  length: number;
}

const stepLength = (s: ToolStep) => (s.result?.length ?? 0) + (s.output?.length ?? 0);

export function previewOf(step: Pick<ToolStep, 'result' | 'output'>): string {
  let source = step.result ?? step.output ?? '';
  if (step.result !== undefined) {
    try {
      const parsed = JSON.parse(step.result) as Record<string, unknown>;
      if (parsed && typeof parsed === 'object') {
        if (typeof parsed.text === 'string') source = parsed.text;
        else if (typeof parsed.stdout === 'string') source = parsed.stdout;
      }
    } catch {
      // Not JSON: the result itself is the preview.
    }
  }
  return source.slice(0, PREVIEW_CHARS);
}

// Turn ids are numbered afresh on every restore, so a turn can now carry the id an older turn had
// when its step was moved; a key already in use is never reused, or that step's blob would be
// overwritten.
function usedKeys(c: Conversation): Set<string> {
  const keys = new Set<string>();
  for (const turn of c.turns) {
    for (const b of turn.blocks) {
      if (b.kind === 'tool' && b.tool.offloaded) keys.add(b.tool.offloaded.key);
    }
  }
  return keys;
}

function freeKey(base: string, used: Set<string>): string {
  let key = base;
  for (let n = 2; used.has(key); n++) key = `${base}-${n}`;
  used.add(key);
  return key;
}

const stepRef = (turnId: string, stepId: string) => `${turnId}\n${stepId}`;

function candidatesOf(c: Conversation, limit: number): OffloadCandidate[] {
  const out: OffloadCandidate[] = [];
  const used = usedKeys(c);
  const eligible = c.turns.slice(0, Math.max(0, c.turns.length - KEEP_RECENT_TURNS));
  for (const turn of eligible) {
    if (turn.role !== 'agent') continue;
    for (const b of turn.blocks) {
      if (out.length >= limit) return out;
      if (b.kind !== 'tool') continue;
      const s = b.tool;
      if (s.offloaded || s.status === 'running' || s.status === 'pending') continue;
      const length = stepLength(s);
      if (length < OFFLOAD_MIN_CHARS) continue;
      const text = JSON.stringify({ result: s.result ?? null, output: s.output ?? null });
      out.push({
        turnId: turn.id,
        stepId: s.id,
        key: freeKey(`${turn.id}--${s.id}`, used),
        text,
        bytes: new TextEncoder().encode(text).length,
        preview: previewOf(s),
        length,
      });
    }
  }
  return out;
}

/** The first conversation (in the order given) with anything to move, and what to move. */
export function findOffload(
  conversations: Conversation[],
): { conversationId: string; candidates: OffloadCandidate[] } | null {
  for (const c of conversations) {
    const candidates = candidatesOf(c, OFFLOAD_MAX_PER_PASS);
    if (candidates.length > 0) return { conversationId: c.id, candidates };
  }
  return null;
}

/**
 * The conversation with the written steps replaced by their offloaded form. A step that grew
 * since its text was made keeps its text: the blob no longer holds all of it.
 */
export function applyOffloaded(c: Conversation, written: OffloadCandidate[]): Conversation {
  const byStep = new Map(written.map((w) => [stepRef(w.turnId, w.stepId), w]));
  return mapBlocks(c, (b, turn) => {
    if (b.kind !== 'tool') return b;
    const w = byStep.get(stepRef(turn.id, b.tool.id));
    if (!w || b.tool.offloaded || stepLength(b.tool) !== w.length) return b;
    const tool: ToolStep = {
      ...b.tool,
      offloaded: { key: w.key, bytes: w.bytes, preview: w.preview },
    };
    delete tool.result;
    delete tool.output;
    return { ...b, tool };
  });
}

/** A blob's text back as result and output; text that is not the saved JSON is the result. */
export function parseBlob(text: string): { result?: string; output?: string } {
  try {
    const parsed = JSON.parse(text) as Record<string, unknown>;
    if (parsed && typeof parsed === 'object' && ('result' in parsed || 'output' in parsed)) {
      const out: { result?: string; output?: string } = {};
      if (typeof parsed.result === 'string') out.result = parsed.result;
      if (typeof parsed.output === 'string') out.output = parsed.output;
      return out;
    }
  } catch {
    // Falls through: the whole text is the result.
  }
  return { result: text };
}

const CACHE_SIZE = 24;
const cache = new Map<string, { result?: string; output?: string }>();

/**
 * Reads an offloaded step back (the last answers are kept); null keeps the preview on screen.
 * `get` is the blob read command.
 */
export async function readOffloaded(
  conversation: string,
  offloaded: Offloaded,
  get: (conversation: string, key: string) => Promise<unknown>,
): Promise<{ result?: string; output?: string } | null> {
  const id = `${conversation}\n${offloaded.key}`;
  const hit = cache.get(id);
  if (hit) {
    cache.delete(id);
    cache.set(id, hit);
    return hit;
  }
  const text = await get(conversation, offloaded.key);
  if (typeof text !== 'string') return null;
  const parsed = parseBlob(text);
  cache.set(id, parsed);
  while (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value as string);
  return parsed;
}
