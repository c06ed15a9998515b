// A streamed answer is read on from where it stood: whatever the text and wherever the deltas cut
// it (inside a line, a fence, a table or a line end), the blocks read on are the blocks of the
// whole text read at once, and the blocks that were settled stay the same objects.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { BlockReader, parseBlocks, type Block } from './blocks';

const LINES = [
  '```',
  '```ts',
  '  ```',
  '# Title',
  '## Part #',
  '---',
  '* * *',
  '| a | b |',
  '|---|:-:|',
  '|-',
  '| x |',
  '- item',
  '- [x] done',
  '  - nested',
  '    - deeper',
  '1. first',
  '2) second',
  '> quoted',
  '>',
  'plain text',
  'more text **bold**',
  '  continued',
  '\tindented',
  '',
  ' ',
];

const line = fc.oneof(fc.constantFrom(...LINES), fc.string({ maxLength: 5 }));
const text = fc
  .tuple(fc.array(line, { maxLength: 30 }), fc.constantFrom('\n', '\r\n'))
  .map(([lines, end]) => lines.join(end));
// The places the deltas cut the text, as fractions of its length.
const cuts = fc.array(fc.double({ min: 0, max: 1, noNaN: true }), { maxLength: 12 });

const flat = (runs: readonly (readonly Block[])[]) => runs.flat();

describe('reading a growing text on', () => {
  it('gives the blocks of the whole text at every step', () => {
    fc.assert(
      fc.property(text, cuts, fc.integer({ min: 1, max: 4 }), (source, at, runLength) => {
        const reader = new BlockReader(runLength);
        const ends = [...at.map((f) => Math.floor(f * source.length)), source.length].sort(
          (a, b) => a - b,
        );
        for (const end of ends) {
          const prefix = source.slice(0, end);
          expect(flat(reader.read(prefix))).toEqual(parseBlocks(prefix));
        }
      }),
      { seed: 42, numRuns: 500 },
    );
  });

  // A paragraph ends where a table starts, which only the line after the table's first shows.
  it.each([
    ['a table whose dash line turns into text', 'text\n| a |\n|-', 'text\n| a |\n|-x'],
    ['a list whose next item turns into a rule', '- a\n\n- b\n- ', '- a\n\n- b\n- - -'],
  ])('reads on %s', (_, first, then) => {
    const reader = new BlockReader(1);
    expect(flat(reader.read(first))).toEqual(parseBlocks(first));
    expect(flat(reader.read(then))).toEqual(parseBlocks(then));
  });

  it('reads a text that changed other than at its end from the start', () => {
    const reader = new BlockReader(2);
    reader.read('# One\n\npara\n\n- a\n- b\n\ntail');
    const changed = '# Two\n\npara\n\n- a\n- b\n\ntail more';
    expect(flat(reader.read(changed))).toEqual(parseBlocks(changed));
    expect(flat(reader.read('# T'))).toEqual(parseBlocks('# T'));
  });

  it('keeps the settled blocks and the runs they fill as the same objects', () => {
    const reader = new BlockReader(2);
    const before = reader.read('# A\n\none\n\ntwo\n\nthree\n\nfou');
    const after = reader.read('# A\n\none\n\ntwo\n\nthree\n\nfour and more');
    expect(after[0]).toBe(before[0]);
    expect(after[1][0]).toBe(before[1][0]);
    expect(reader.read('# A\n\none\n\ntwo\n\nthree\n\nfour and more')).toBe(after);
  });
});
