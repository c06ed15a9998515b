// A line diff between two texts: rows of kept, deleted and added lines in order. Small inputs are
// the rule (one proposed edit of one file); the quadratic table is bounded below.

export type DiffRow = { kind: 'same' | 'del' | 'add'; text: string };

const MAX_CELLS = 4_000_000;

export function lineDiff(oldText: string, newText: string): DiffRow[] {
  const a = oldText.split('\n');
  const b = newText.split('\n');
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start += 1;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA -= 1;
    endB -= 1;
  }
  const rows: DiffRow[] = a.slice(0, start).map((text) => ({ kind: 'same', text }));
  const midA = a.slice(start, endA);
  const midB = b.slice(start, endB);
  if (midA.length * midB.length > MAX_CELLS) {
    // Too large to align: everything in between is replaced.
    for (const text of midA) rows.push({ kind: 'del', text });
    for (const text of midB) rows.push({ kind: 'add', text });
  } else {
    const n = midA.length;
    const m = midB.length;
    const lcs: number[][] = Array.from({ length: n + 1 }, () => new Array<number>(m + 1).fill(0));
    for (let i = n - 1; i >= 0; i--) {
      for (let j = m - 1; j >= 0; j--) {
        lcs[i][j] =
          midA[i] === midB[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
      }
    }
    let i = 0;
    let j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && midA[i] === midB[j]) {
        rows.push({ kind: 'same', text: midA[i] });
        i += 1;
        j += 1;
      } else if (i < n && (j >= m || lcs[i + 1][j] >= lcs[i][j + 1])) {
        rows.push({ kind: 'del', text: midA[i++] });
      } else {
        rows.push({ kind: 'add', text: midB[j++] });
      }
    }
  }
  for (const text of a.slice(endA)) rows.push({ kind: 'same', text });
  return rows;
}

export interface ProposalMarks {
  /** Old-text line numbers (from 1) that the proposal deletes. */
  deleted: number[];
  /** Groups of added lines, each drawn below `after` (an old line number; 0 is the top). */
  added: { after: number; lines: string[] }[];
  addedCount: number;
  deletedCount: number;
}

/** Where a proposal's changes fall in the old text. */
export function proposalMarks(oldText: string, newText: string): ProposalMarks {
  const marks: ProposalMarks = { deleted: [], added: [], addedCount: 0, deletedCount: 0 };
  let oldLine = 0;
  let group: { after: number; lines: string[] } | null = null;
  for (const row of lineDiff(oldText, newText)) {
    if (row.kind === 'add') {
      if (!group) marks.added.push((group = { after: oldLine, lines: [] }));
      group.lines.push(row.text);
      marks.addedCount += 1;
      continue;
    }
    oldLine += 1;
    if (row.kind === 'del') {
      marks.deleted.push(oldLine);
      marks.deletedCount += 1;
      // A deletion before the additions of the same change block: the group goes below it.
      if (group) group = null;
    } else {
      group = null;
    }
  }
  return marks;
}
