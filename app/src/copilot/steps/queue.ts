// One pane for every conversation: turns drive it one at a time, in the order they arrived.

export interface PaneHold {
  /** How long this turn waited for the pane. */
  waitedMs: number;
  /** The conversation that drove the pane before this turn, if any was driving when it came. */
  after: string | null;
  release(): void;
}

let tail: Promise<void> = Promise.resolve();
let driver: string | null = null;

/** The conversation driving the pane now, or null. */
export const paneDriver = () => driver;

/** Waits for the pane; `waiting` is told first when another conversation is driving it. */
export async function holdPane(
  conversation: string,
  waiting?: (by: string) => void,
): Promise<PaneHold> {
  const started = Date.now();
  const before = driver;
  if (before && waiting) waiting(before);
  let release!: () => void;
  const mine = new Promise<void>((done) => (release = done));
  const previous = tail;
  tail = previous.then(() => mine);
  await previous;
  driver = conversation;
  let released = false;
  return {
    waitedMs: Date.now() - started,
    after: before,
    release: () => {
      if (released) return;
      released = true;
      if (driver === conversation) driver = null;
      release();
    },
  };
}
