// Where the docked pane goes. Bounds travel to the shell as whole pixels with a size of at least
// one; a parked pane keeps its size and moves far off to the left, so its page stays alive.

import type { CopilotBounds } from '../ipc/commands';

/** Where a parked pane goes: far off to the left, its size kept. */
export const PARKED_X = -20000;
export const MIN_WIDTH = 340;
/** The column never takes more than this share of the window. */
const MAX_SHARE = 0.8;
const UNKNOWN_HEIGHT = 900;

export const rounded = (b: CopilotBounds): CopilotBounds => ({
  x: Math.round(b.x),
  y: Math.round(b.y),
  width: Math.max(1, Math.round(b.width)),
  height: Math.max(1, Math.round(b.height)),
});

export const parked = (b: CopilotBounds): CopilotBounds => rounded({ ...b, x: PARKED_X });

export const sameBounds = (a: CopilotBounds | null, b: CopilotBounds) =>
  !!a && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

/** A column width between 340 and 80 % of the window. */
export function clampWidth(width: number, windowWidth: number): number {
  const most = windowWidth > 0 ? Math.max(MIN_WIDTH, Math.floor(windowWidth * MAX_SHARE)) : width;
  return Math.round(Math.min(Math.max(width, MIN_WIDTH), most));
}

/** Where the page's own title bar ends: the pane never covers its window buttons. */
function belowTitleBar(): number {
  const box = document.querySelector('.titlebar')?.getBoundingClientRect();
  return box ? Math.max(0, box.top + box.height) : 0;
}

/**
 * On screen at the window's right edge, from below the title bar to the bottom: where a pane
 * opens so its page loads.
 */
export function rightEdge(width: number): CopilotBounds {
  const windowWidth = window.innerWidth || 0;
  const wide = Math.max(width, MIN_WIDTH);
  const w = windowWidth > 0 ? Math.min(wide, windowWidth) : wide;
  const top = belowTitleBar();
  return {
    x: windowWidth > 0 ? windowWidth - w : 0,
    y: top,
    width: w,
    height: Math.max(1, (window.innerHeight || UNKNOWN_HEIGHT) - top),
  };
}
