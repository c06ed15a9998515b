// A file reference on any text resolves inside the opened folder or to nothing: no mix of "..",
// ".", separators, drive letters or absolute paths reaches a file outside it, or the folder itself.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { PATH_PIECES, foldRelative } from '../../test/lexicalPath';
import { parseFileRef, resolveInWorkspace } from './fileRef';

const RUNS = { seed: 42, numRuns: 300 };

const piece = fc.oneof(
  fc.constantFrom(...PATH_PIECES, 'w', 'proj', 'proj2', 'Proj', 'c:', 'C:\\Proj', '\\', '\\\\srv'),
  fc.string({ maxLength: 4 }),
);
const path = fc
  .tuple(
    fc.constantFrom('', '/', '/w/proj/', 'C:\\Proj\\', 'c:/proj/', '\\\\srv\\share\\'),
    fc.array(piece, { maxLength: 6 }),
    fc.constantFrom('/', '\\'),
  )
  .map(([start, pieces, sep]) => start + pieces.join(sep));

describe('file references on any text', () => {
  it.each([
    ['/w/proj', '/'],
    ['C:\\Proj', '\\'],
    ['\\\\srv\\share\\proj', '\\'],
  ])('resolve strictly inside %s or to nothing', (root, sep) => {
    const fold = (p: string) => (sep === '\\' ? p.toLowerCase().replace(/\\/g, '/') : p);
    const rootNames = foldRelative(fold(root))!;
    fc.assert(
      fc.property(path, (p) => {
        const resolved = resolveInWorkspace(root, p);
        if (resolved === null) return;
        const names = foldRelative(fold(resolved))!;
        expect(names.length).toBeGreaterThan(rootNames.length);
        expect(names.slice(0, rootNames.length)).toEqual(rootNames);
        expect(resolved.startsWith(sep === '\\' && root.startsWith('\\\\') ? '\\\\' : '')).toBe(
          true,
        );
      }),
      RUNS,
    );
  });

  it.each([
    ['C:\\Proj', 'c:/proj/'],
    ['C:\\Proj', 'c:\\PROJ\\src\\..'],
  ])('resolve the folder itself, in another letter case, to nothing (%s, %s)', (root, p) => {
    expect(resolveInWorkspace(root, p)).toBeNull();
  });

  it('name a file path with no line or column below one', () => {
    fc.assert(
      fc.property(
        fc.oneof(path, fc.string({ maxLength: 20 })),
        fc.constantFrom('', ':0', ':3', ':3:0', ':2:5', '#L0', '#L4-L9'),
        (p, at) => {
          const ref = parseFileRef(p + at);
          if (ref === null) return;
          expect(ref.path).not.toBe('');
          expect(ref.path).not.toMatch(/[*?<>|{}$`^\s]|:\/\//);
          expect(ref.line === null || ref.line >= 1).toBe(true);
          expect(ref.col === null || (ref.col >= 1 && ref.line !== null)).toBe(true);
        },
      ),
      RUNS,
    );
  });
});
