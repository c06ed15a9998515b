// Requests that a phone may send twice (a retry after a lost answer): agent.new, agent.prompt and
// agent.carryOn with a key of 8 to 100 characters get the first answer again within 10 minutes, so
// a repeat never starts a second conversation or sends a prompt twice.

export const REPEAT_WINDOW_MS = 10 * 60 * 1000;
export const REPEAT_LIMIT = 200;
export const REPEATABLE_METHODS = new Set(['agent.new', 'agent.prompt', 'agent.carryOn']);

interface Remembered {
  at: number;
  answer: Promise<unknown>;
}

export class RepeatMemo {
  private entries = new Map<string, Remembered>();

  constructor(private now: () => number = Date.now) {}

  /** The first answer for (method, key) when it is still remembered; else runs `work`. */
  run(method: string, params: unknown, work: () => Promise<unknown>): Promise<unknown> {
    const key = repeatKey(method, params);
    if (key === null) return work();
    const now = this.now();
    for (const [k, entry] of this.entries) {
      if (now - entry.at >= REPEAT_WINDOW_MS) this.entries.delete(k);
    }
    const found = this.entries.get(key);
    if (found) return found.answer;
    const answer = work();
    this.entries.set(key, { at: now, answer });
    while (this.entries.size > REPEAT_LIMIT) {
      const oldest = this.entries.keys().next().value as string;
      this.entries.delete(oldest);
    }
    return answer;
  }
}

function repeatKey(method: string, params: unknown): string | null {
  if (!REPEATABLE_METHODS.has(method)) return null;
  const key = (params as { key?: unknown } | null)?.key;
  if (typeof key !== 'string' || key.length < 8 || key.length > 100) return null;
  return `${method}\n${key}`;
}
