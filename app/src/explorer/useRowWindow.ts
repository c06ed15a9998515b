// Which of the tree's rows are in view of the nearest scrolling box around them (the explorer
// column's body, the agent panel's file column), and scrolling that box to a row. The rows need
// not be drawn for either: a row's place is its index times ROW_HEIGHT.

import { useCallback, useLayoutEffect, useState } from 'react';
import { ROW_HEIGHT, rowsInView } from './treeRows';

interface View {
  /** How far (px) the view's top lies below the first row's top, rounded down to a whole row. */
  offset: number;
  /** The view's height (px), rounded up to whole rows plus one for a row cut at each edge. */
  height: number;
}

function scrollingBox(el: HTMLElement): HTMLElement | null {
  for (let box = el.parentElement; box; box = box.parentElement) {
    const { overflowY } = getComputedStyle(box);
    if (overflowY === 'auto' || overflowY === 'scroll') return box;
  }
  return null;
}

function viewOf(rows: HTMLElement, box: HTMLElement | null): View {
  const top = box ? box.getBoundingClientRect().top : 0;
  const height = box ? box.clientHeight : window.innerHeight;
  const offset = top - rows.getBoundingClientRect().top;
  return {
    offset: Math.floor(offset / ROW_HEIGHT) * ROW_HEIGHT,
    // A box not laid out yet (height 0) is taken as tall as the window, so the first drawing
    // already fills any view the box gets.
    height: (Math.ceil((height || window.innerHeight) / ROW_HEIGHT) + 1) * ROW_HEIGHT,
  };
}

/**
 * Follows the view over `rows` (the element the rows are placed in) and gives the range of the
 * `count` rows to draw, and a function that scrolls row `index` to the middle of the view.
 */
export function useRowWindow(
  rows: HTMLElement | null,
  count: number,
): { range: [number, number]; scrollToRow(index: number): void } {
  const [view, setView] = useState<View>({ offset: 0, height: window.innerHeight });

  const measure = useCallback(() => {
    if (!rows) return;
    const next = viewOf(rows, scrollingBox(rows));
    setView((v) => (v.offset === next.offset && v.height === next.height ? v : next));
  }, [rows]);

  useLayoutEffect(() => {
    if (!rows) return;
    const box = scrollingBox(rows);
    const target: HTMLElement | Window = box ?? window;
    measure();
    target.addEventListener('scroll', measure, { passive: true });
    window.addEventListener('resize', measure);
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    if (box) resized?.observe(box);
    return () => {
      target.removeEventListener('scroll', measure);
      window.removeEventListener('resize', measure);
      resized?.disconnect();
    };
  }, [rows, measure]);

  const scrollToRow = useCallback(
    (index: number) => {
      if (!rows) return;
      const box = scrollingBox(rows);
      const rowMiddle = rows.getBoundingClientRect().top + index * ROW_HEIGHT + ROW_HEIGHT / 2;
      if (box) {
        const boxMiddle = box.getBoundingClientRect().top + box.clientHeight / 2;
        box.scrollTop += rowMiddle - boxMiddle;
      } else {
        window.scrollBy(0, rowMiddle - window.innerHeight / 2);
      }
      measure();
    },
    [rows, measure],
  );

  return { range: rowsInView(view.offset, view.height, count), scrollToRow };
}
