// The palette's reading of any typed text: ":" and a positive whole number goes to that line and
// any other ":" text asks for one; otherwise the list is, in its own order, exactly the commands
// whose labels hold every typed word, whatever the case or the order of the words.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { type PaletteCommand, readQuery } from './commands';

const RUNS = { seed: 42, numRuns: 300 };

const WORDS = ['file', 'open', 'Save', 'go', 'to', 'line', 'view:', 'toggle', 'é', 'İ', ':'];
const label = fc
  .array(fc.oneof(fc.constantFrom(...WORDS), fc.string({ maxLength: 4 })), { maxLength: 4 })
  .map((w) => w.join(' '));
const commands = fc
  .array(label, { maxLength: 8 })
  .map((labels): PaletteCommand[] =>
    labels.map((l, i) => ({ id: `c${i}`, label: l, action: () => undefined })),
  );
const typed = fc
  .array(
    fc.oneof(fc.constantFrom(...WORDS, ' ', '  ', '\t', '\u00a0'), fc.string({ maxLength: 3 })),
    {
      maxLength: 5,
    },
  )
  .map((w) => w.join(''));
const lineText = fc.oneof(
  fc.nat().map((n) => `${n}`),
  fc.constantFrom('007', '9007199254740993', '1e3', '0x10', '-4', '+4', '4.0', '١٢', ' 12 ', ''),
  fc.string({ maxLength: 6 }),
);

const ids = (q: ReturnType<typeof readQuery>) =>
  q.kind === 'commands' ? q.commands.map((c) => c.id) : null;

describe('palette queries on any text', () => {
  it('go to a line only for a positive whole number after ":"', () => {
    fc.assert(
      fc.property(lineText, (rest) => {
        const q = readQuery(`:${rest}`, []);
        const digits = rest.trim();
        const n = Number(digits);
        if (/^[0-9]+$/.test(digits) && n > 0 && Number.isSafeInteger(n))
          expect(q).toEqual({ kind: 'line', line: n });
        else expect(q).toEqual({ kind: 'lineHint' });
      }),
      RUNS,
    );
  });

  it('list, in order, the commands whose labels hold every word', () => {
    fc.assert(
      fc.property(
        typed.filter((t) => !t.startsWith(':')),
        commands,
        (text, list) => {
          const words = text.toLowerCase().split(/\s+/).filter(Boolean);
          const expected = list
            .filter((c) => words.every((w) => c.label.toLowerCase().includes(w)))
            .map((c) => c.id);
          expect(ids(readQuery(text, list))).toEqual(expected);
          expect(ids(readQuery(` ${words.reverse().join('  ')}\t`, list))).toEqual(expected);
          // Letter case is ignored (ASCII here: Unicode case mapping does not round-trip).
          if (/^\p{ASCII}*$/u.test(text))
            expect(ids(readQuery(text.toUpperCase(), list))).toEqual(expected);
        },
      ),
      RUNS,
    );
  });
});
