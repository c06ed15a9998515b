// Answers the renderer must get through in one pass over their length. Nothing here is timed: a
// search that starts again at every opener, or a regular expression that backtracks, would make
// these 200 KB inputs run for minutes rather than fail an assertion.

import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { type Block, parseBlocks } from './blocks';
import { type Inline, parseInline } from './inline';
import { MarkdownView } from './MarkdownView';

const SIZE = 200_000;
const fill = (unit: string) => unit.repeat(Math.ceil(SIZE / unit.length));

function depth(nodes: Inline[]): number {
  let deepest = 0;
  for (const node of nodes) {
    if ('children' in node) deepest = Math.max(deepest, 1 + depth(node.children));
  }
  return deepest;
}

function listDepth(block: Block): number {
  if (block.kind !== 'list') return 0;
  let deepest = 0;
  let level = [block.list];
  while (level.length > 0) {
    deepest++;
    level = level.flatMap((list) => list.items.flatMap((item) => item.children));
  }
  return deepest;
}

describe('pathological answers', () => {
  it.each([
    ['single stars that never close', fill('*a ')],
    ['double stars that never close', fill('**a ')],
    ['underscores that never close', fill('_a ')],
    ['tildes that never close', fill('~~a ')],
    ['open brackets', fill('[')],
    ['links without their closing bracket', fill('[a](')],
    ['a label opening a target that never closes', '[x](' + fill('(')],
    ['every kind of opener, none closing', fill('*[(_ ~~ ')],
  ])('%s stay the text they are', (_name, text) => {
    expect(parseInline(text)).toEqual([{ kind: 'text', text }]);
  });

  it('backquote runs of every length, none closed, stay text', () => {
    const text = Array.from({ length: 600 }, (_, i) => '`'.repeat(i + 1)).join(' ');
    expect(parseInline(text)).toEqual([{ kind: 'text', text }]);
  });

  it('a run of stars thousands long is parsed as emphasis only a few levels down', () => {
    const nodes = parseInline('*'.repeat(SIZE));
    expect(depth(nodes)).toBeGreaterThan(2);
    expect(depth(nodes)).toBeLessThanOrEqual(8);
  });

  it('a bare address followed by a long run of closing brackets ends before them', () => {
    const nodes = parseInline('https://example.com/' + ')'.repeat(SIZE));
    expect(nodes[0]).toEqual({
      kind: 'link',
      href: 'https://example.com/',
      children: [{ kind: 'text', text: 'https://example.com/' }],
    });
    expect(nodes[1]).toEqual({ kind: 'text', text: ')'.repeat(SIZE) });
  });

  it.each<[string, string, Block['kind']]>([
    ['a heading with a long run of spaces inside', '# a' + ' '.repeat(SIZE) + 'b', 'heading'],
    [
      'a dash line with a long run of spaces and no end',
      '| a |\n|---' + ' '.repeat(SIZE) + 'x',
      'paragraph',
    ],
    ['a rule-like line that is not one', fill('- ') + 'x', 'list'],
    ['a fence that never closes', '```\n' + fill('x\n'), 'code'],
    ['a long fence-like line that is inline code', '```' + 'a'.repeat(SIZE) + '`', 'paragraph'],
  ])('%s', (_name, text, kind) => {
    expect(parseBlocks(text)[0].kind).toBe(kind);
  });

  it('a staircase of thousands of indents nests a bounded depth and draws', () => {
    const text = Array.from({ length: 3000 }, (_, i) => ' '.repeat(i * 2) + '- x').join('\n');
    const blocks = parseBlocks(text);
    expect(blocks).toHaveLength(1);
    expect(listDepth(blocks[0])).toBe(16);
    const { container } = render(<MarkdownView text={text} />);
    expect(container.querySelectorAll('li')).toHaveLength(3000);
  });
});
