import { describe, expect, it } from 'vitest';
import { type Inline, parseInline } from './inline';

const t = (text: string): Inline => ({ kind: 'text', text });
const code = (text: string): Inline => ({ kind: 'code', text, ref: null });

describe('parseInline', () => {
  it.each<[string, string, Inline[]]>([
    ['plain text', 'just words', [t('just words')]],
    ['code', 'run `npm test` now', [t('run '), code('npm test'), t(' now')]],
    ['double backquotes hold a backquote', '``a ` b``', [code('a ` b')]],
    ['an unclosed backquote is text', 'a ` b', [t('a ` b')]],
    [
      'bold with stars and underscores',
      '**a** __b__',
      [{ kind: 'strong', children: [t('a')] }, t(' '), { kind: 'strong', children: [t('b')] }],
    ],
    [
      'bold may contain code with stars',
      '**see `a**b`**',
      [{ kind: 'strong', children: [t('see '), code('a**b')] }],
    ],
    [
      'italic with stars and underscores',
      '*a* _b_',
      [{ kind: 'em', children: [t('a')] }, t(' '), { kind: 'em', children: [t('b')] }],
    ],
    [
      'italic holding bold',
      '*a **b** c*',
      [{ kind: 'em', children: [t('a '), { kind: 'strong', children: [t('b')] }, t(' c')] }],
    ],
    [
      'underscores inside words stay',
      'snake_case_name and __init__.py',
      [t('snake_case_name and '), { kind: 'strong', children: [t('init')] }, t('.py')],
    ],
    ['a star before a space opens nothing', '2 * 3 * 4', [t('2 * 3 * 4')]],
    [
      'strike-through',
      '~~gone~~ ~kept~',
      [{ kind: 'strike', children: [t('gone')] }, t(' ~kept~')],
    ],
    ['line breaks', 'a\nb', [t('a'), { kind: 'br' }, t('b')]],
    ['escapes', '\\*not em\\*', [t('*not em*')]],
    ['a backslash before a letter stays', 'C:\\Users', [t('C:\\Users')]],
  ])('%s', (_name, text, expected) => {
    expect(parseInline(text)).toEqual(expected);
  });

  it.each<[string, string, Inline[]]>([
    [
      'an https link',
      '[docs](https://example.com/a)',
      [{ kind: 'link', href: 'https://example.com/a', children: [t('docs')] }],
    ],
    [
      'an http link with a title',
      '[x](http://example.com "T")',
      [{ kind: 'link', href: 'http://example.com', children: [t('x')] }],
    ],
    [
      'a javascript link keeps only its text',
      '[click](javascript:alert(1))',
      [{ kind: 'inert', target: 'javascript:alert(1)', children: [t('click')] }],
    ],
    [
      'a file scheme keeps only its text',
      '[f](file:///etc/passwd)',
      [{ kind: 'inert', target: 'file:///etc/passwd', children: [t('f')] }],
    ],
    [
      'a mailto keeps only its text',
      '[me](mailto:a@b.c)',
      [{ kind: 'inert', target: 'mailto:a@b.c', children: [t('me')] }],
    ],
    [
      'a workspace path is a file link',
      '[the app](src/app.ts#L3)',
      [
        {
          kind: 'fileLink',
          ref: { path: 'src/app.ts', line: 3, col: null },
          children: [t('the app')],
        },
      ],
    ],
    [
      'a target that is no file stays text',
      '[x](notes)',
      [{ kind: 'inert', target: 'notes', children: [t('x')] }],
    ],
    [
      'link text may hold code but no link',
      '[`a/b.ts` [y](https://z.io)](https://q.io)',
      [
        {
          kind: 'link',
          href: 'https://q.io',
          children: [
            { kind: 'code', text: 'a/b.ts', ref: { path: 'a/b.ts', line: null, col: null } },
            t(' [y](https://z.io)'),
          ],
        },
      ],
    ],
    ['brackets without a target are text', '[a] (b)', [t('[a] (b)')]],
  ])('%s', (_name, text, expected) => {
    expect(parseInline(text)).toEqual(expected);
  });

  it.each<[string, string, string | null]>([
    ['a bare address', 'see https://example.com/x now', 'https://example.com/x'],
    ['trailing punctuation is left out', 'at https://example.com/x.', 'https://example.com/x'],
    ['a closing bracket outside', '(https://example.com/x)', 'https://example.com/x'],
    [
      'a bracket pair inside is kept',
      'https://en.wikipedia.org/wiki/A_(b)',
      'https://en.wikipedia.org/wiki/A_(b)',
    ],
    ['an address inside a word is not taken', 'xhttps://example.com', null],
    ['a scheme alone is no address', 'https:// nothing', null],
    ['an ftp address is text', 'ftp://example.com/x', null],
  ])('%s', (_name, text, href) => {
    const links = parseInline(text).filter((n) => n.kind === 'link');
    expect(links.map((n) => (n.kind === 'link' ? n.href : ''))).toEqual(href ? [href] : []);
  });

  it('inline code that names a workspace file carries its reference', () => {
    expect(parseInline('open `src/app.ts:12` or `app.ts:12`')).toEqual([
      t('open '),
      { kind: 'code', text: 'src/app.ts:12', ref: { path: 'src/app.ts', line: 12, col: null } },
      t(' or '),
      code('app.ts:12'),
    ]);
  });
});
