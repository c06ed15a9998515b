// The "@" file picker of the composer: where a mention is being typed, the open files that match
// at once, the workspace search that follows, and the text after a choice.

import { contextPath } from '../driving';

export const MENTION_LIMIT = 10;
export const SEARCH_DELAY_MS = 90;
export const SEARCH_LIMIT = 30;

/** The mention being typed at the caret: where its "@" is and the text after it. */
export function mentionAt(draft: string, caret: number): { start: number; text: string } | null {
  for (let i = caret - 1; i >= 0; i--) {
    const ch = draft[i];
    if (/\s/.test(ch)) return null;
    if (ch === '@') {
      const before = i === 0 ? '' : draft[i - 1];
      if (i === 0 || /[\s([{]/.test(before)) return { start: i, text: draft.slice(i + 1, caret) };
      return null;
    }
  }
  return null;
}

const matches = (path: string, text: string) => path.toLowerCase().includes(text.toLowerCase());

/** The open files (the active one first) as workspace paths that match the typed text. */
export function openFileSuggestions(
  root: string | null,
  open: string[],
  active: string | null,
  text: string,
): string[] {
  const ordered =
    active && open.includes(active) ? [active, ...open.filter((p) => p !== active)] : open;
  return [...new Set(ordered.map((p) => contextPath(root, p)))].filter((p) => matches(p, text));
}

/** Open files first, then search results, without repeats, at most ten. */
export function mergeSuggestions(root: string | null, open: string[], found: string[]): string[] {
  const rel = found.map((p) => contextPath(root, p));
  return [...new Set([...open, ...rel])].slice(0, MENTION_LIMIT);
}

/** The draft with the mention replaced by "@" and the path and a space; and the new caret. */
export function insertMention(
  draft: string,
  at: { start: number; text: string },
  path: string,
): { draft: string; caret: number } {
  const end = at.start + 1 + at.text.length;
  const inserted = `@${path} `;
  return {
    draft: draft.slice(0, at.start) + inserted + draft.slice(end),
    caret: at.start + inserted.length,
  };
}
