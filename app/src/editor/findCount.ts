// The find panel's count: how many matches the query has (up to a cap) and which one the
// selection is on. Kept apart from the panel so it can be measured on large documents.

import type { EditorState } from '@codemirror/state';
import type { SearchQuery } from '@codemirror/search';

export const FIND_COUNT_CAP = 5000;

export interface FindCount {
  total: number;
  capped: boolean;
  /** 1-based number of the current match, or null. */
  current: number | null;
}

/**
 * Walks the matches from the start: the current one is the match equal to the selection, else the
 * first that starts at or after the selection start.
 */
export function countMatches(
  state: EditorState,
  query: SearchQuery,
  cap: number = FIND_COUNT_CAP,
): FindCount {
  const { from: selFrom, to: selTo } = state.selection.main;
  const cursor = query.getCursor(state);
  let total = 0;
  let exact: number | null = null;
  let after: number | null = null;
  for (let next = cursor.next(); !next.done; next = cursor.next()) {
    if (total === cap) return { total, capped: true, current: exact ?? after };
    total += 1;
    const m = next.value;
    if (exact === null && m.from === selFrom && m.to === selTo) exact = total;
    if (after === null && m.from >= selFrom) after = total;
  }
  return { total, capped: false, current: exact ?? after };
}

/** The text beside the find field. */
export function countText(query: SearchQuery, count: FindCount | null): string {
  if (!query.search) return '';
  if (!query.valid) return query.regexp ? 'Invalid regex' : '';
  if (!count || count.total === 0) return 'No results';
  const total = `${count.total}${count.capped ? '+' : ''}`;
  return count.current === null ? `${total} results` : `${count.current} of ${total}`;
}
