// Finding text in a conversation: every case-insensitive match in the texts given, up to a cap.

export const FIND_CAP = 2000;

export interface Match {
  /** Which of the texts, and where in it. */
  text: number;
  start: number;
  end: number;
}

export function findMatches(
  texts: string[],
  query: string,
  cap = FIND_CAP,
): { matches: Match[]; capped: boolean } {
  const q = query.toLowerCase();
  const matches: Match[] = [];
  if (!q) return { matches, capped: false };
  for (let t = 0; t < texts.length; t++) {
    const hay = texts[t].toLowerCase();
    for (let at = hay.indexOf(q); at >= 0; at = hay.indexOf(q, at + q.length)) {
      if (matches.length === cap) return { matches, capped: true };
      matches.push({ text: t, start: at, end: at + q.length });
    }
  }
  return { matches, capped: false };
}

export function findCount(current: number, total: number, capped: boolean): string {
  if (total === 0) return 'no matches';
  return `${current + 1} of ${total}${capped ? '+' : ''}`;
}

export const holdsMatch = (text: string, query: string) =>
  query !== '' && text.toLowerCase().includes(query.toLowerCase());
