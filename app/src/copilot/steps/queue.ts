// One pane for every conversation: turns drive it one at a time, in the order they arrived. A turn
// stopped while it waits leaves the queue at once, and the turns behind it keep their places.

import { Cancelled } from './run';

export interface PaneHold {
  /** How long this turn waited for the pane. */
  waitedMs: number;
  /** The conversation that drove the pane before this turn, if any was driving when it came. */
  after: string | null;
  release(): void;
}

/** How often a waiting turn looks whether it was stopped. */
const CANCEL_POLL_MS = 100;

let tail: Promise<void> = Promise.resolve();
let driver: string | null = null;
const holds = new Map<string, () => void>();

/** The conversation driving the pane now, or null. */
export const paneDriver = () => driver;

/** True once `turn` is over, false as soon as `cancelled` says so. */
function untilCancelled(turn: Promise<void>, cancelled: () => boolean): Promise<boolean> {
  return new Promise((done) => {
    if (cancelled()) return done(false);
    const timer = setInterval(() => {
      if (!cancelled()) return;
      clearInterval(timer);
      done(false);
    }, CANCEL_POLL_MS);
    void turn.then(() => {
      clearInterval(timer);
      done(true);
    });
  });
}

/**
 * Waits for the pane; `waiting` is told first when another conversation is driving it. A turn
 * that `cancelled` stops while it waits gives its place up and gets `Cancelled`.
 */
export async function holdPane(
  conversation: string,
  waiting?: (by: string) => void,
  cancelled: () => boolean = () => false,
): Promise<PaneHold> {
  const started = Date.now();
  const before = driver;
  if (before && waiting) waiting(before);
  let release!: () => void;
  const mine = new Promise<void>((done) => (release = done));
  const previous = tail;
  tail = previous.then(() => mine);
  if (!(await untilCancelled(previous, cancelled))) {
    // Whoever queued behind this turn now waits only for the one ahead of it.
    release();
    throw new Cancelled('Stopped waiting for the Copilot pane.');
  }
  driver = conversation;
  let released = false;
  const hold: PaneHold = {
    waitedMs: Date.now() - started,
    after: before,
    release: () => {
      if (released) return;
      released = true;
      if (driver === conversation) driver = null;
      if (holds.get(conversation) === hold.release) holds.delete(conversation);
      release();
    },
  };
  holds.set(conversation, hold.release);
  return hold;
}

/** Frees the pane when `conversation` holds it: the conversation is gone, its turn goes nowhere. */
export function releasePaneOf(conversation: string): void {
  holds.get(conversation)?.();
}
