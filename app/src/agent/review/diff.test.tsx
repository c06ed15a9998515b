import { render, screen, fireEvent } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { computeDiff, foldRows, markWords, sideBySide, splitLines, type LineRow } from './diff';
import { DiffView, drawnRows } from './DiffView';

const lines = (n: number, tag = 'line') => Array.from({ length: n }, (_, i) => `${tag} ${i}`);

describe('line and word diff', () => {
  it('splits on CRLF and LF, and an empty text has no lines', () => {
    expect(splitLines('')).toEqual([]);
    expect(splitLines('a\r\nb\nc')).toEqual(['a', 'b', 'c']);
    const d = computeDiff('', 'x\ny');
    expect(d.rows.map((r) => r.kind)).toEqual(['add', 'add']);
  });

  it('numbers the rows and counts what changed', () => {
    const d = computeDiff('a\nb\nc', 'a\nB\nc\nd');
    expect(d.rows.map((r) => [r.kind, r.oldLine ?? null, r.newLine ?? null])).toEqual([
      ['ctx', 1, 1],
      ['del', 2, null],
      ['add', null, 2],
      ['ctx', 3, 3],
      ['add', null, 4],
    ]);
    expect([d.added, d.removed, d.blunt]).toEqual([2, 1, false]);
  });

  it('marks the changed words of a paired line, white space between changes included', () => {
    const d = computeDiff('let a = foo bar;', 'let a = baz qux;');
    const [del, add] = d.rows;
    expect(del.parts).toEqual([
      { text: 'let a = ', changed: false },
      { text: 'foo bar', changed: true },
      { text: ';', changed: false },
    ]);
    expect(add.parts?.[1]).toEqual({ text: 'baz qux', changed: true });
  });

  it('shows a line whose words mostly changed whole, without marking', () => {
    expect(markWords('alpha beta gamma delta', 'one two three delta')).toBeNull();
    const d = computeDiff('alpha beta gamma delta', 'one two three delta');
    expect(d.rows.every((r) => r.parts === undefined)).toBe(true);
  });

  it('gives up aligning past four million cells and replaces the middle whole', () => {
    const d = computeDiff(lines(2000).join('\n'), lines(2500, 'new').join('\n'));
    expect(d.blunt).toBe(true);
    expect(d.rows.filter((r) => r.kind === 'del')).toHaveLength(2000);
    expect(d.rows.slice(2000).every((r) => r.kind === 'add')).toBe(true);
  });

  it('folds context farther than three rows from a change into gaps', () => {
    const old = lines(20);
    const now = [...old];
    now[10] = 'changed';
    const rows = foldRows(computeDiff(old.join('\n'), now.join('\n')).rows);
    expect(rows.map((r) => (r.kind === 'gap' ? `gap ${r.count}` : r.kind))).toEqual([
      'gap 7',
      'ctx',
      'ctx',
      'ctx',
      'del',
      'add',
      'ctx',
      'ctx',
      'ctx',
      'gap 6',
    ]);
    // An opened gap shows its lines.
    expect(foldRows(computeDiff(old.join('\n'), now.join('\n')).rows, new Set([0]))[0].kind).toBe(
      'ctx',
    );
  });

  it('lays deletions beside the additions after them, padding the shorter side', () => {
    const rows = computeDiff('a\nb\nc\nz', 'a\nB\nz').rows;
    const split = sideBySide(rows);
    expect(
      split.map((r) =>
        r.kind === 'span'
          ? 'span'
          : [(r.left as LineRow | null)?.text ?? null, r.right?.text ?? null],
      ),
    ).toEqual(['span', ['b', 'B'], ['c', null], 'span']);
  });
});

describe('drawing a large diff', () => {
  it('says how many rows are drawn and offers the next 500', () => {
    expect(drawnRows(4500, 500)).toEqual({
      drawn: 500,
      rest: 4000,
      line: '500 of 4500 rows shown — 4000 not drawn yet',
      more: 'Show 500 more',
    });
    expect(drawnRows(700, 500).more).toBe('Show 200 more');
    expect(drawnRows(300, 500).line).toBeNull();
  });

  it('draws a blunt rewrite 500 rows at a time', () => {
    const d = computeDiff(lines(2000).join('\n'), lines(2500, 'new').join('\n'));
    const { container } = render(<DiffView diff={d} split={false} />);
    expect(container.querySelectorAll('.diff-row')).toHaveLength(500);
    expect(screen.getByText(/500 of 4500 rows shown — 4000 not drawn yet/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Show 500 more' }));
    expect(container.querySelectorAll('.diff-row')).toHaveLength(1000);
  });
});
