// Whatever an agent writes, the view draws only its own elements and attributes, and the only
// links it makes lead to web addresses. Inputs are stitched from Markdown's own punctuation, raw
// markup and link schemes, so the parsers' edge cases come up far more often than in plain text.

import { render } from '@testing-library/react';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { MarkdownView } from './MarkdownView';

const ELEMENTS = new Set(
  'div span button code pre h1 h2 h3 h4 h5 h6 ul ol li input blockquote table thead tbody tr th td hr p strong em del br a'.split(
    ' ',
  ),
);
const ATTRIBUTES = new Set(
  'class title type href target rel referrerpolicy start checked readonly disabled'.split(' '),
);

const PIECES = [
  '*',
  '**',
  '_',
  '__',
  '~~',
  '`',
  '``',
  '```',
  '\\',
  '[',
  ']',
  '(',
  ')',
  '<',
  '>',
  '"',
  "'",
  '|',
  '#',
  '# ',
  '### ',
  '- ',
  '* ',
  '1. ',
  '3) ',
  '> ',
  '- [x] ',
  '- [ ] ',
  '---',
  '|---|',
  '  ',
  '\n',
  '\n\n',
  '\t',
  '%',
  '%2e',
  ':',
  ':12',
  '#L3-L5',
  'src/a.ts',
  './x.py',
  '../../etc/passwd',
  'C:\\x.ts',
  'http://',
  'https://',
  'HTTPS://',
  'https://example.com/a_(b)',
  'javascript:',
  'JavaScript:',
  'data:text/html,',
  'vbscript:',
  'file:///etc/passwd',
  'mailto:a@b',
  '//evil.example',
  ' java\tscript:',
  '&#106;avascript:',
  '<script>alert(1)</script>',
  '<img src=x onerror=alert(1)>',
  '<a href="javascript:x">',
  'onclick=',
  'style=',
  'a',
  'word',
  ' ',
  '.',
];

const piece = fc.oneof(fc.constantFrom(...PIECES), fc.string({ maxLength: 6, unit: 'binary' }));
const run = (n: number) => fc.array(piece, { maxLength: n }).map((parts) => parts.join(''));
// "[label](target)" whole, since a random run of pieces seldom closes both brackets.
const link = fc
  .tuple(run(4), run(4), fc.constantFrom('', '<', ' '))
  .map(([label, target, open]) => `[${label}](${open}${target}${open === '<' ? '>' : ''})`);
const markdown = fc.array(fc.oneof(piece, link), { maxLength: 40 }).map((parts) => parts.join(''));

const opener = () => true;

function drawnProblems(text: string): string[] {
  const { container, unmount } = render(<MarkdownView text={text} opener={opener} />);
  const problems: string[] = [];
  for (const el of Array.from(container.querySelectorAll('*'))) {
    const tag = el.tagName.toLowerCase();
    if (!ELEMENTS.has(tag)) problems.push(`element <${tag}>`);
    for (const attr of Array.from(el.attributes)) {
      if (!ATTRIBUTES.has(attr.name)) problems.push(`attribute ${attr.name} on <${tag}>`);
    }
    if (tag === 'input' && el.getAttribute('type') !== 'checkbox')
      problems.push('a non-checkbox input');
    if (tag === 'a') {
      const href = el.getAttribute('href') ?? '';
      if (!/^https?:\/\/[^\s/?#]/i.test(href)) problems.push(`link to ${JSON.stringify(href)}`);
      if (
        el.getAttribute('target') !== '_blank' ||
        el.getAttribute('rel') !== 'noopener noreferrer'
      )
        problems.push('a link that keeps its opener or referrer');
    } else if (el.hasAttribute('href')) {
      problems.push(`href on <${tag}>`);
    }
  }
  unmount();
  return problems;
}

describe('the Markdown view on any input', () => {
  it('draws only its own elements and attributes, and links only to web addresses', () => {
    fc.assert(
      fc.property(markdown, (text) => {
        expect(drawnProblems(text)).toEqual([]);
      }),
      { seed: 42, numRuns: 300 },
    );
  });

  it.each([
    ['a script tag', '<script>alert(1)</script>'],
    ['a link with a spaced-out scheme', '[x]( javascript:alert(1))'],
    ['a link in angle brackets', '[x](<javascript:alert(1)>)'],
    ['a titled data link', '[x](data:text/html,hi "t")'],
    ['a protocol-relative link', '[x](//evil.example/a)'],
    ['a web address inside a link label', '[https://example.com](javascript:x)'],
  ])('%s makes no other link', (_name, text) => {
    expect(drawnProblems(text)).toEqual([]);
  });
});
