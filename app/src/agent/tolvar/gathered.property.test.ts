// GATHERED lines on any answer: a path is taken only if, walked from the workspace, it ends
// strictly inside the gathered folder, on the workspace's own separators, with no secret-bearing
// name; every such line is either taken or refused, once.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { PATH_PIECES, foldRelative } from '../../test/lexicalPath';
import { GATHERED_ROOT, isSecretBearingPath, parseGathered } from './gathered';

const RUNS = { seed: 42, numRuns: 300 };
const ROOT_NAMES = GATHERED_ROOT.split('/');

const piece = fc.oneof(
  fc.constantFrom(...PATH_PIECES, '/', GATHERED_ROOT, ...ROOT_NAMES),
  fc.string({ maxLength: 5 }),
);
const path = fc.oneof(
  fc.array(piece, { maxLength: 6 }).map((p) => p.join('/')),
  fc.array(piece, { maxLength: 4 }).map((p) => [GATHERED_ROOT, ...p].join('/')),
);
const gatheredLine = fc
  .tuple(
    fc.constantFrom('', '  ', '\t'),
    path,
    fc.constantFrom('', '`'),
    fc.constantFrom('', ' ', '\r'),
  )
  .map(([indent, p, tick, end]) => `${indent}GATHERED: ${tick}${p}${tick}${end}`);
const answer = fc
  .array(fc.oneof(gatheredLine, fc.string({ maxLength: 12 })), { maxLength: 8 })
  .map((lines) => lines.join('\n'));

function strictlyInsideGathered(p: string): boolean {
  const names = foldRelative(p);
  return (
    names !== null && names.length > ROOT_NAMES.length && ROOT_NAMES.every((n, i) => names[i] === n)
  );
}

describe('GATHERED lines on any answer', () => {
  it('take only plain paths strictly inside the gathered folder, each line once', () => {
    fc.assert(
      fc.property(answer, (text) => {
        const { taken, refused } = parseGathered(text);
        for (const p of taken) {
          expect(strictlyInsideGathered(p)).toBe(true);
          expect(p).not.toMatch(/\\|^[a-zA-Z]:|^\//);
          expect(isSecretBearingPath(p)).toBe(false);
        }
        expect(new Set([...taken, ...refused]).size).toBe(taken.length + refused.length);
        const lines = text.split('\n').filter((l) => /^\s*GATHERED:[^\n]/.test(l));
        expect(taken.length + refused.length).toBeLessThanOrEqual(lines.length);
        if (lines.length > 0) expect(taken.length + refused.length).toBeGreaterThan(0);
      }),
      RUNS,
    );
  });

  it.each([`${GATHERED_ROOT}//`, `${GATHERED_ROOT}///`])(
    'refuse the gathered folder itself behind extra slashes (%s)',
    (p) => {
      expect(parseGathered(`GATHERED: ${p}`)).toEqual({ taken: [], refused: [p] });
    },
  );

  it('take a plain file name in the gathered folder however the line is dressed', () => {
    const name = fc.stringMatching(/^[a-z0-9][a-z0-9_-]{0,8}\.(csv|json|md|txt)$/);
    fc.assert(
      fc.property(
        fc.array(name, { minLength: 1, maxLength: 3 }),
        fc.constantFrom('', '`'),
        fc.constantFrom('', '   ', '\t'),
        (names, tick, pad) => {
          const p = [GATHERED_ROOT, ...names].join('/');
          expect(parseGathered(`Done.\n${pad}GATHERED: ${tick}${p}${tick}${pad}\n`).taken).toEqual([
            p,
          ]);
        },
      ),
      RUNS,
    );
  });
});
