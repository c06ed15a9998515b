import { describe, expect, it } from 'vitest';
import { parseBlocks, type List } from './blocks';

const ul = (...texts: (string | [string, List])[]): List => ({
  ordered: false,
  start: 1,
  items: texts.map((t) =>
    typeof t === 'string'
      ? { text: t, checked: null, children: [] }
      : { text: t[0], checked: null, children: [t[1]] },
  ),
});

describe('parseBlocks', () => {
  it.each([
    [
      'heading levels and closing hashes',
      '# One\n###### Six ##\n## C#',
      [
        { kind: 'heading', level: 1, text: 'One' },
        { kind: 'heading', level: 6, text: 'Six' },
        { kind: 'heading', level: 2, text: 'C#' },
      ],
    ],
    [
      'closing hashes go only as a whole trailing run after white space',
      '# a ## b\n## T #  \n### ###\n# x#y#',
      [
        { kind: 'heading', level: 1, text: 'a ## b' },
        { kind: 'heading', level: 2, text: 'T' },
        { kind: 'heading', level: 3, text: '' },
        { kind: 'heading', level: 1, text: 'x#y#' },
      ],
    ],
    ['seven hashes are a paragraph', '####### no', [{ kind: 'paragraph', text: '####### no' }]],
    [
      'a fence with its language keeps its text verbatim',
      '```ts\nconst a = 1;\n\n# not a heading\n```\nafter',
      [
        { kind: 'code', lang: 'ts', text: 'const a = 1;\n\n# not a heading' },
        { kind: 'paragraph', text: 'after' },
      ],
    ],
    ['an unclosed fence runs to the end', '```\nx\ny', [{ kind: 'code', lang: '', text: 'x\ny' }]],
    [
      'a fence language may hold c++ and c#',
      '```c++\n```\n```c#\n```',
      [
        { kind: 'code', lang: 'c++', text: '' },
        { kind: 'code', lang: 'c#', text: '' },
      ],
    ],
    [
      'a fence with more after its language keeps the word and closes where it should',
      '```ts title="a.ts"\nx\n```\n```py:src/b.py\ny\n```\nafter',
      [
        { kind: 'code', lang: 'ts', text: 'x' },
        { kind: 'code', lang: 'py', text: 'y' },
        { kind: 'paragraph', text: 'after' },
      ],
    ],
    [
      'three backquotes closed on their own line are inline code, not a fence',
      '```a``` b',
      [{ kind: 'paragraph', text: '```a``` b' }],
    ],
    [
      'rules of dashes, stars and underscores',
      '---\n* * *\n___',
      [{ kind: 'hr' }, { kind: 'hr' }, { kind: 'hr' }],
    ],
    [
      'a blank line ends a paragraph; line breaks stay',
      'a\nb\n\nc',
      [
        { kind: 'paragraph', text: 'a\nb' },
        { kind: 'paragraph', text: 'c' },
      ],
    ],
    ['CRLF and CR become LF', 'a\r\nb\rc', [{ kind: 'paragraph', text: 'a\nb\nc' }]],
    [
      'a quote drops its marker and one space',
      '> one\n>two\n>  three\nnext',
      [
        { kind: 'quote', text: 'one\ntwo\n three' },
        { kind: 'paragraph', text: 'next' },
      ],
    ],
    [
      'a table with its dash line',
      '| a | b |\n|:--|--:|\n| 1 | 2 |\n|x\\|y| z |\nafter',
      [
        {
          kind: 'table',
          head: ['a', 'b'],
          rows: [
            ['1', '2'],
            ['x|y', 'z'],
          ],
        },
        { kind: 'paragraph', text: 'after' },
      ],
    ],
    [
      'a dash line with a cell of anything but dashes and colons starts no table',
      '| a | b |\n| - | x |',
      [{ kind: 'paragraph', text: '| a | b |\n| - | x |' }],
    ],
    [
      'a dash line without outer bars',
      '| a | b |\n:-- | --:\n| 1 | 2 |',
      [{ kind: 'table', head: ['a', 'b'], rows: [['1', '2']] }],
    ],
    [
      'table lines without the dash line are a paragraph',
      '| a | b |\n| 1 | 2 |',
      [{ kind: 'paragraph', text: '| a | b |\n| 1 | 2 |' }],
    ],
    [
      'a heading right after a paragraph line ends it',
      'text\n# Title',
      [
        { kind: 'paragraph', text: 'text' },
        { kind: 'heading', level: 1, text: 'Title' },
      ],
    ],
    [
      'bold at the start of a line is no list',
      '**bold** text',
      [{ kind: 'paragraph', text: '**bold** text' }],
    ],
  ])('%s', (_name, source, expected) => {
    expect(parseBlocks(source)).toEqual(expected);
  });

  it.each([
    ['items indented by two spaces nest', '- a\n  - b\n  - c\n- d', ul(['a', ul('b', 'c')], 'd')],
    ['a blank line between items keeps one list', '- a\n\n- b', ul('a', 'b')],
    ['a tab counts as four spaces', '- a\n\t- b\n    - c', ul(['a', ul('b', 'c')])],
    [
      'a shallower item ends the nested list',
      '- a\n    - b\n  - c',
      {
        ordered: false,
        start: 1,
        items: [{ text: 'a', checked: null, children: [ul('b'), ul('c')] }],
      },
    ],
    ['an indented line continues the item', '- a\n  more\n- b', ul('a\nmore', 'b')],
    ['three levels', '- a\n  - b\n    - c', ul(['a', ul(['b', ul('c')])])],
  ])('%s', (_name, source, list) => {
    expect(parseBlocks(source)).toEqual([{ kind: 'list', list }]);
  });

  it('ordered lists start at their first number; markers "." and ")" both count', () => {
    expect(parseBlocks('3. a\n4) b')).toEqual([
      {
        kind: 'list',
        list: {
          ordered: true,
          start: 3,
          items: [
            { text: 'a', checked: null, children: [] },
            { text: 'b', checked: null, children: [] },
          ],
        },
      },
    ]);
  });

  it('task boxes, open and ticked in either case', () => {
    const [block] = parseBlocks('- [ ] open\n- [x] done\n- [X] done too\n- [y] plain');
    expect(block.kind === 'list' && block.list.items.map((i) => [i.text, i.checked])).toEqual([
      ['open', false],
      ['done', true],
      ['done too', true],
      ['[y] plain', null],
    ]);
  });

  it.each([
    ['an unindented line after a blank', '- a\n\nafter', 'after'],
    ['a fence, even indented', '- a\n  ```\n  code\n  ```', null],
    ['an unindented paragraph line', '- a\nlazy', 'lazy'],
  ])('a list ends at %s', (_name, source, paragraph) => {
    const blocks = parseBlocks(source);
    expect(blocks[0]).toEqual({ kind: 'list', list: ul('a') });
    if (paragraph) expect(blocks[1]).toEqual({ kind: 'paragraph', text: paragraph });
    else expect(blocks[1]).toEqual({ kind: 'code', lang: '', text: '  code' });
  });
});
