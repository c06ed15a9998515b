import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { withUnicodeClasses } from './unicodeRegex';

// The workspace search's fixture: ripgrep's matches of each pattern, as "line:byte column".
const fixtures = join(__dirname, '../../../tests/fixtures/unicode-classes');
const lines = readFileSync(join(fixtures, 'classes.txt'), 'utf8').split('\n');
const rows = readFileSync(join(fixtures, 'rg-answers.tsv'), 'utf8')
  .split('\n')
  .filter((row) => row !== '' && !row.startsWith('#'))
  .map((row) => row.split('\t') as [string, string]);

function matches(pattern: string): string {
  const re = new RegExp(withUnicodeClasses(pattern), 'gu');
  const found: string[] = [];
  lines.forEach((line, i) => {
    for (const m of line.matchAll(re)) {
      const column = new TextEncoder().encode(line.slice(0, m.index)).length + 1;
      found.push(`${i + 1}:${column}`);
    }
  });
  return found.join(' ');
}

describe('find with Perl classes in every script', () => {
  it.each(rows)('%s answers as ripgrep', (pattern, answer) => {
    expect(matches(pattern)).toBe(answer);
  });

  it('leaves escaped backslashes alone and widens every class', () => {
    expect(withUnicodeClasses(String.raw`\\w`)).toBe(String.raw`\\w`);
    expect(new RegExp(withUnicodeClasses(String.raw`[^\W]+`), 'u').exec('- naïve')?.[0]).toBe(
      'naïve',
    );
    expect(new RegExp(withUnicodeClasses(String.raw`[\w-]+`), 'u').exec('naïve-x')?.[0]).toBe(
      'naïve-x',
    );
  });
});
