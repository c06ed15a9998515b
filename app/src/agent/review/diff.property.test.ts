// The review's diff on any pair of texts: its rows replay both sides in order with their own line
// numbers, keep as many lines as any alignment could, mark words without losing characters, and
// fold and pair rows without dropping or reordering one.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { type DiffRow, type LineRow, computeDiff, foldRows, sideBySide, splitLines } from './diff';

const RUNS = { seed: 42, numRuns: 300 };

// Few distinct lines, so texts share many and the alignment has real choices to make.
const line = fc.oneof(
  fc.constantFrom('', 'a', 'b', 'c', 'a b', 'a  c', 'let x = 1;', 'let y = 1;', '}', '\r'),
  fc.string({ maxLength: 8, unit: 'binary' }).filter((s) => !/[\r\n]/.test(s)),
);
const text = fc
  .tuple(fc.array(line, { maxLength: 14 }), fc.constantFrom('\n', '\r\n'))
  .map(([lines, eol]) => lines.join(eol));

function lcsLength(a: string[], b: string[]): number {
  const t = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--)
      t[i][j] = a[i] === b[j] ? t[i + 1][j + 1] + 1 : Math.max(t[i + 1][j], t[i][j + 1]);
  return t[0][0];
}

const lineRows = (rows: DiffRow[]): LineRow[] =>
  rows.flatMap((r) => (r.kind === 'gap' ? r.rows : [r]));

describe('the review diff on any texts', () => {
  it('replays both texts with their line numbers and keeps a longest common run', () => {
    fc.assert(
      fc.property(text, text, (before, after) => {
        const a = splitLines(before);
        const b = splitLines(after);
        const d = computeDiff(before, after);
        const oldRows = d.rows.filter((r) => r.kind !== 'add');
        const newRows = d.rows.filter((r) => r.kind !== 'del');
        expect(oldRows.map((r) => r.text)).toEqual(a);
        expect(newRows.map((r) => r.text)).toEqual(b);
        expect(oldRows.map((r) => r.oldLine)).toEqual(a.map((_, k) => k + 1));
        expect(newRows.map((r) => r.newLine)).toEqual(b.map((_, k) => k + 1));
        expect(d.rows.filter((r) => r.kind === 'add').every((r) => r.oldLine === undefined)).toBe(
          true,
        );
        expect(d.rows.filter((r) => r.kind === 'del').every((r) => r.newLine === undefined)).toBe(
          true,
        );
        expect([d.removed, d.added]).toEqual([
          a.length - lcsLength(a, b),
          b.length - lcsLength(a, b),
        ]);
        expect(d.blunt).toBe(false);
        for (const r of d.rows) {
          if (r.kind === 'ctx') expect(r.parts).toBeUndefined();
          if (r.parts) expect(r.parts.map((p) => p.text).join('')).toBe(r.text);
        }
      }),
      RUNS,
    );
  });

  it('folds only context, shows every change with its neighbours, and pairs sides in order', () => {
    fc.assert(
      fc.property(text, text, fc.array(fc.nat(20), { maxLength: 3 }), (before, after, open) => {
        const { rows } = computeDiff(before, after);
        const folded = foldRows(rows, new Set(open));
        expect(lineRows(folded)).toEqual(rows);
        let at = 0;
        for (const r of folded) {
          if (r.kind === 'gap') {
            expect(r.from).toBe(at);
            expect(r.count).toBe(r.rows.length);
            expect(r.rows.every((x) => x.kind === 'ctx')).toBe(true);
            expect(open).not.toContain(r.from);
            // No hidden row lies within three rows of a change.
            const near = rows.slice(Math.max(0, at - 3), at + r.count + 3);
            expect(near.every((x) => x.kind === 'ctx')).toBe(true);
          }
          at += r.kind === 'gap' ? r.count : 1;
        }
        const split = sideBySide(folded);
        const left = split.flatMap((s) => (s.kind === 'span' ? [s.row] : s.left ? [s.left] : []));
        const right = split.flatMap((s) =>
          s.kind === 'span' ? [s.row] : s.right ? [s.right] : [],
        );
        const notAdded = (r: DiffRow) => r.kind !== 'add';
        const notDeleted = (r: DiffRow) => r.kind !== 'del';
        expect(left).toEqual(folded.filter(notAdded));
        expect(right).toEqual(folded.filter(notDeleted));
        for (const s of split) {
          if (s.kind === 'pair') {
            expect(s.left === null || s.left.kind === 'del').toBe(true);
            expect(s.right === null || s.right.kind === 'add').toBe(true);
          }
        }
      }),
      RUNS,
    );
  });
});
