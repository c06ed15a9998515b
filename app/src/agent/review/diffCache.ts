// Diffs of the pending edits, kept per request id (the last 16) so that redrawing a card does not
// align its texts again; a changed text makes a fresh diff.

import { computeDiff, type Diff } from './diff';

const LIMIT = 16;
const cache = new Map<string, { oldText: string; newText: string; diff: Diff }>();

export function cachedDiff(key: string, oldText: string, newText: string): Diff {
  const hit = cache.get(key);
  if (hit && hit.oldText === oldText && hit.newText === newText) {
    cache.delete(key);
    cache.set(key, hit);
    return hit.diff;
  }
  const diff = computeDiff(oldText, newText);
  cache.delete(key);
  cache.set(key, { oldText, newText, diff });
  while (cache.size > LIMIT) cache.delete(cache.keys().next().value as string);
  return diff;
}

export const diffCacheSize = () => cache.size;
