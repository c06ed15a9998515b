// A proposal's marks on any pair of texts: dropping the deleted old lines and putting each added
// group below its old line gives the new text back, line for line.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { splitLines } from '../agent/review/diff';
import { lineDiff, proposalMarks } from './lineDiff';

const line = fc.oneof(
  fc.constantFrom('', 'a', 'b', 'c', 'x = 1', '}'),
  fc.string({ maxLength: 6, unit: 'binary' }).filter((s) => !/[\r\n]/.test(s)),
);
const text = fc
  .tuple(fc.array(line, { maxLength: 14 }), fc.constantFrom('\n', '\r\n'))
  .map(([lines, eol]) => lines.join(eol));

describe('proposal marks on any texts', () => {
  it('rebuild the new text from the old one and count what they mark', () => {
    fc.assert(
      fc.property(text, text, (before, after) => {
        const old = splitLines(before);
        const marks = proposalMarks(before, after);
        const deleted = new Set(marks.deleted);
        const below = new Map(marks.added.map((g) => [g.after, g.lines]));
        expect(below.size).toBe(marks.added.length);
        const rebuilt = [...(below.get(0) ?? [])];
        old.forEach((l, k) => {
          if (!deleted.has(k + 1)) rebuilt.push(l);
          rebuilt.push(...(below.get(k + 1) ?? []));
        });
        expect(rebuilt).toEqual(splitLines(after));
        expect(
          marks.deleted.every(
            (n, k) => n >= 1 && n <= old.length && (k === 0 || n > marks.deleted[k - 1]),
          ),
        ).toBe(true);
        expect(marks.added.every((g) => g.lines.length > 0 && g.after <= old.length)).toBe(true);
        expect(marks.deletedCount).toBe(marks.deleted.length);
        expect(marks.addedCount).toBe(marks.added.reduce((n, g) => n + g.lines.length, 0));
        const rows = lineDiff(before, after);
        expect(rows.filter((r) => r.kind !== 'add').map((r) => r.text)).toEqual(old);
      }),
      { seed: 42, numRuns: 300 },
    );
  });
});
