import { describe, expect, it } from 'vitest';
import type { WorkspaceTreeNode } from '../ipc/commands';
import { treeRows, type NewEntry } from './treeRows';

const tree: WorkspaceTreeNode = {
  name: 'w',
  path: '/w',
  is_dir: true,
  children: [
    {
      name: 'a',
      path: '/w/a',
      is_dir: true,
      children: [{ name: 'x', path: '/w/a/x', is_dir: false }],
    },
    { name: 'e', path: '/w/e', is_dir: true, children: [] },
    { name: 't', path: '/w/t', is_dir: true, truncated: true, children: [] },
    { name: 'z', path: '/w/z', is_dir: false },
  ],
};

// One line per row: its depth, then the entry's path with its place among its siblings, or what
// the row is.
const lines = (
  expanded: Record<string, boolean>,
  loading: Record<string, boolean> = {},
  adding: NewEntry | null = null,
) =>
  treeRows(tree, expanded, loading, adding).map((r) =>
    r.kind === 'entry'
      ? `${r.depth} ${r.node.path} ${r.posInSet}/${r.setSize}`
      : `${r.depth} ${r.kind === 'new' ? (r.file ? 'new file' : 'new folder') : r.text}`,
  );

describe('the rows of a tree', () => {
  it.each([
    ['the root closed', { '/w': false }, {}, null, ['0 /w 1/1']],
    [
      'the root open by default',
      {},
      {},
      null,
      ['0 /w 1/1', '1 /w/a 1/4', '1 /w/e 2/4', '1 /w/t 3/4', '1 /w/z 4/4'],
    ],
    [
      'open folders: one with children, an empty one, a truncated one being read',
      { '/w/a': true, '/w/e': true, '/w/t': true },
      { '/w/t': true },
      null,
      [
        '0 /w 1/1',
        '1 /w/a 1/4',
        '2 /w/a/x 1/1',
        '1 /w/e 2/4',
        '2 empty',
        '1 /w/t 3/4',
        '2 Reading…',
        '1 /w/z 4/4',
      ],
    ],
    [
      'a new entry goes first in its folder, in place of "empty"',
      { '/w/e': true },
      {},
      { folder: '/w/e', file: false },
      ['0 /w 1/1', '1 /w/a 1/4', '1 /w/e 2/4', '2 new folder', '1 /w/t 3/4', '1 /w/z 4/4'],
    ],
  ])('with %s', (_, expanded, loading, adding, expected) => {
    expect(lines(expanded, loading, adding)).toEqual(expected);
  });

  it('gives every row its own key', () => {
    const rows = treeRows(tree, { '/w/e': true, '/w/t': true }, {}, { folder: '/w/t', file: true });
    expect(new Set(rows.map((r) => r.key)).size).toBe(rows.length);
  });
});
