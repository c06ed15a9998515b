// Keeps the native pane over the column's host rectangle. Layout moves come from many places
// (the column opening or resizing, the window, the editor and agent layouts, a drag), and the
// rectangle settles over a few frames after each, so every such change opens a short window in
// which the rectangle is read on every animation frame: 420 ms after a change, 120 ms after each
// pointer move with a button held. Outside those windows nothing is read.

import { inAgentFocus, useAgentLayoutStore } from '../stores/agentStore';
import { useCopilotStore } from './copilotStore';

export const CHANGE_WINDOW_MS = 420;
export const DRAG_WINDOW_MS = 120;

const PLACING_FIELDS = ['open', 'native', 'loading', 'width', 'overlays', 'owner'] as const;

interface Subscribable {
  subscribe(listener: () => void): () => void;
}

const nextFrame = (run: () => void): (() => void) => {
  if (typeof window.requestAnimationFrame === 'function') {
    const id = window.requestAnimationFrame(run);
    return () => window.cancelAnimationFrame(id);
  }
  const id = setTimeout(run, 16);
  return () => clearTimeout(id);
};

/** The column counts as visible when it is open, no overlay is up and agent mode is off. */
export function columnVisible(): boolean {
  const s = useCopilotStore.getState();
  return s.open && s.overlays.length === 0 && !inAgentFocus(useAgentLayoutStore.getState());
}

/**
 * Follows the host element with the pane until the returned function is called, which syncs the
 * last bounds as not visible (parking the pane).
 */
export function followPlacement(
  host: () => HTMLElement | null,
  stores: Subscribable[],
): () => void {
  let until = 0;
  let cancelFrame: (() => void) | null = null;

  const syncNow = () => {
    const el = host();
    const box = el?.getBoundingClientRect();
    const rect =
      columnVisible() && box
        ? { x: box.left, y: box.top, width: box.width, height: box.height }
        : null;
    void useCopilotStore.getState().sync(rect);
  };

  const frame = () => {
    cancelFrame = null;
    syncNow();
    if (Date.now() < until) cancelFrame = nextFrame(frame);
  };

  const follow = (ms: number) => {
    until = Math.max(until, Date.now() + ms);
    if (!cancelFrame) cancelFrame = nextFrame(frame);
  };

  const onChange = () => follow(CHANGE_WINDOW_MS);
  const onPointer = (e: PointerEvent) => {
    if (e.buttons) follow(DRAG_WINDOW_MS);
  };
  const unsubscribe = stores.map((s) => s.subscribe(onChange));
  // Of the pane's own state only what moves or shows the column counts; the bounds it sent
  // itself must not keep the window open.
  unsubscribe.push(
    useCopilotStore.subscribe((now, was) => {
      if (PLACING_FIELDS.some((field) => now[field] !== was[field])) onChange();
    }),
  );
  window.addEventListener('resize', onChange);
  window.addEventListener('pointermove', onPointer);
  const el = host();
  const watcher =
    typeof ResizeObserver === 'undefined' || !el ? null : new ResizeObserver(onChange);
  if (watcher && el) watcher.observe(el);
  syncNow();
  follow(CHANGE_WINDOW_MS);

  return () => {
    cancelFrame?.();
    cancelFrame = null;
    unsubscribe.forEach((u) => u());
    window.removeEventListener('resize', onChange);
    window.removeEventListener('pointermove', onPointer);
    watcher?.disconnect();
    void useCopilotStore.getState().sync(null);
  };
}
