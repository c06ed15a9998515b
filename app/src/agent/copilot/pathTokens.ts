// The workspace files a question names: its at-mentions and every path-like token (folders and a
// file name with a short extension), never an absolute path or one that climbs out.

import { extractMentions } from '../driving';

const LEADING = /^["'`([{<]+/;
const TRAILING = /["'`)\]}>.,;:!?]+$/;
const PATH_LIKE = /^(?:[\w@.+-]+\/)+[\w@+-][\w@.+-]*\.[A-Za-z0-9]{1,8}$/;

export function pathTokens(text: string): string[] {
  const out: string[] = [];
  for (const raw of text.split(/\s+/)) {
    const token = raw.replace(LEADING, '').replace(TRAILING, '');
    if (!token || /^[\\/]/.test(token) || /^[A-Za-z]:/.test(token) || token.includes('://'))
      continue;
    if (!PATH_LIKE.test(token)) continue;
    const rel = token.replace(/^(\.\/)+/, '');
    if (rel.split('/').includes('..') || out.includes(rel)) continue;
    out.push(rel);
  }
  return out;
}

/** Mentions first, then the path-like tokens, each once. */
export function namedFiles(text: string): string[] {
  const out = extractMentions(text);
  for (const t of pathTokens(text)) if (!out.includes(t)) out.push(t);
  return out;
}
