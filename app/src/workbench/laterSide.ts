// What the first paint does not need (the agent side, the phone and outside-tool requests, and
// every module only they import) is a chunk of its own, loaded once the first frame is on screen,
// so the first script stays the frame's. New agent and panel modules land in that chunk as long as
// the frame reaches them only through here. Listeners that must hear events from the first frame
// on stay in the frame and hand their events on with `withLaterSide`, which loads the chunk at once
// when it is not there yet; handed-on events run in the order they came.

export type LaterSide = typeof import('./laterEffects');

let loading: Promise<LaterSide> | null = null;

/** The later side's module, loaded once. */
export function loadLaterSide(): Promise<LaterSide> {
  return (loading ??= import('./laterEffects'));
}

let markStarted: () => void = () => undefined;
const started = new Promise<void>((resolve) => (markStarted = resolve));

/** Resolves once the later side's effects have run (its listeners are registered). */
export function laterSideStarted(): Promise<void> {
  return started;
}

/** Called by the frame when the later side's effects have run. */
export function noteLaterSideStarted(): void {
  markStarted();
}

/** Runs `use` with the later side, loading it first when needed. */
export function withLaterSide(use: (side: LaterSide) => void): void {
  loadLaterSide().then(use, (e) => console.warn('startup: the later side did not load --', e));
}

// A page that is not shown gets no animation frames; it does not wait longer than this.
const UNSHOWN_PAGE_MS = 1000;

/** Resolves once the first frame is on screen: the frame after the first animation frame. */
export function afterFirstPaint(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, UNSHOWN_PAGE_MS);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        setTimeout(resolve, 0);
      }),
    );
  });
}
