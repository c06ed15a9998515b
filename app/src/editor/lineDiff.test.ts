import { describe, expect, it } from 'vitest';
import { lineDiff, proposalMarks } from './lineDiff';

describe('where a proposal falls in the old text', () => {
  it.each([
    [
      'a replaced line',
      'a\nb\nc',
      'a\nB\nc',
      { deleted: [2], added: [{ after: 2, lines: ['B'] }], addedCount: 1, deletedCount: 1 },
    ],
    [
      'an insertion with nothing deleted',
      'a\nc',
      'a\nb\nc',
      { deleted: [], added: [{ after: 1, lines: ['b'] }], addedCount: 1, deletedCount: 0 },
    ],
    [
      'an insertion at the top',
      'a',
      'new\na',
      { deleted: [], added: [{ after: 0, lines: ['new'] }], addedCount: 1, deletedCount: 0 },
    ],
    [
      'a deletion only',
      'a\nb\nc',
      'a\nc',
      { deleted: [2], added: [], addedCount: 0, deletedCount: 1 },
    ],
    [
      'two separate changes',
      'a\nb\nc\nd\ne',
      'a\nB\nc\nd\nE\nF',
      {
        deleted: [2, 5],
        added: [
          { after: 2, lines: ['B'] },
          { after: 5, lines: ['E', 'F'] },
        ],
        addedCount: 3,
        deletedCount: 2,
      },
    ],
  ])('%s', (_, oldText, newText, marks) => {
    expect(proposalMarks(oldText, newText)).toEqual(marks);
  });

  it('rebuilds both texts from its rows', () => {
    const oldText = 'x\ny\nz\ny\nx';
    const newText = 'y\nx\nz\nz\ny';
    const rows = lineDiff(oldText, newText);
    expect(
      rows
        .filter((r) => r.kind !== 'add')
        .map((r) => r.text)
        .join('\n'),
    ).toBe(oldText);
    expect(
      rows
        .filter((r) => r.kind !== 'del')
        .map((r) => r.text)
        .join('\n'),
    ).toBe(newText);
  });
});
