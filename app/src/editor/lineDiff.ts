// A line diff between two texts: rows of kept, deleted and added lines in order, from the one
// alignment the review card uses too.

import { alignLines, splitLines } from '../agent/review/diff';

export type DiffRow = { kind: 'same' | 'del' | 'add'; text: string };

export function lineDiff(oldText: string, newText: string): DiffRow[] {
  const a = splitLines(oldText);
  const b = splitLines(newText);
  const rows: DiffRow[] = [];
  let i = 0;
  let j = 0;
  for (const op of alignLines(a, b).ops) {
    if (op === 'add') rows.push({ kind: 'add', text: b[j++] });
    else {
      rows.push({ kind: op === 'ctx' ? 'same' : 'del', text: a[i++] });
      if (op === 'ctx') j++;
    }
  }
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
