// NEED lines and the path-like tokens of a question, on any text: a path that comes out is
// relative to the workspace, on its own separators, and never climbs out of it when walked.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { PATH_PIECES, foldRelative } from '../../test/lexicalPath';
import { needRequest, parseNeeds } from './need';
import { pathTokens } from './pathTokens';

const RUNS = { seed: 42, numRuns: 300 };

const piece = fc.oneof(
  fc.constantFrom(...PATH_PIECES, '/', './', '"', "'", '.,;:'),
  fc.string({ maxLength: 5 }),
);
const path = fc.array(piece, { maxLength: 6 }).map((p) => p.join('/'));
const words = fc
  .array(
    fc.oneof(path, fc.constantFrom('the', 'output', 'of', '(', '[x]', '<', 'https://a.b/c.ts')),
    {
      maxLength: 4,
    },
  )
  .map((w) => w.join(' '));

function expectInsideWorkspace(p: string): void {
  expect(p).not.toBe('');
  expect(p).not.toMatch(/\\|^\/|^[A-Za-z]:|\s/);
  expect(foldRelative(p)).not.toBeNull();
}

describe('NEED lines on any answer', () => {
  it('give a path inside the workspace or a reason, never both', () => {
    fc.assert(
      fc.property(words, (text) => {
        const r = needRequest(text);
        expect(r.path === null).toBe(r.reason !== null);
        if (r.path !== null) {
          expectInsideWorkspace(r.path);
          expect(r.path).not.toMatch(/[*?[\]"'`]/);
          expect(r.command).toBe(false);
        }
      }),
      RUNS,
    );
  });

  it('are read under any list or bold dressing, in order, and leave the rest of the answer shown', () => {
    const dress = fc.constantFrom('', '- ', '* ', '> ', '- > ', '1. ', '2) ', '**', '  ');
    const needLine = fc
      .tuple(
        dress,
        words.filter((w) => !/\n|\*\*|__/.test(w)),
      )
      .map(([d, w]) => ({ line: `${d}NEED:${d.includes('**') ? '**' : ''} ${w}`, w }));
    const prose = fc.stringMatching(/^[A-Za-z][A-Za-z ,.]{0,30}$/);
    fc.assert(
      fc.property(fc.array(fc.oneof(needLine, prose), { maxLength: 6 }), (lines) => {
        const p = parseNeeds(lines.map((l) => (typeof l === 'string' ? l : l.line)).join('\n'));
        const asked = lines.filter((l) => typeof l !== 'string').map((l) => l.w.trim());
        expect(p.requests).toEqual(asked.filter(Boolean).map(needRequest));
        expect(p.unnamed).toBe(asked.some((w) => !w));
        expect(p.shown).toBe(
          lines
            .filter((l) => typeof l === 'string')
            .join('\n')
            .trim(),
        );
      }),
      RUNS,
    );
  });
});

describe('path-like tokens of any question', () => {
  it('are workspace-relative, do not climb out and come once each', () => {
    // Mostly names a token may hold, so that many of the generated words look like paths.
    const name = fc.constantFrom(
      '..',
      '.',
      '',
      'src',
      'a.ts',
      'b.md',
      '@x',
      'C:',
      '~',
      'http:',
      'a\\b.ts',
    );
    const token = fc
      .tuple(
        fc.constantFrom('', '"', '(', '`', '/', './', '../'),
        fc.array(name, { minLength: 1, maxLength: 5 }),
        fc.constantFrom('', '.', ')', ',', '`'),
      )
      .map(([open, names, close]) => `${open}${names.join('/')}${close}`);
    const question = fc.array(fc.oneof(token, words), { maxLength: 5 }).map((w) => w.join(' '));
    fc.assert(
      fc.property(question, (text) => {
        const tokens = pathTokens(text);
        for (const t of tokens) {
          expectInsideWorkspace(t);
          expect(t).not.toMatch(/^\.\/|:\/\//);
        }
        expect(new Set(tokens).size).toBe(tokens.length);
      }),
      RUNS,
    );
  });
});
