// The page's style sheets are global: a view's sheet that styles one of the frame's classes again
// moves the frame's element as soon as that view has been loaded once.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const pageRoot = join(__dirname, '..');

/** The classes a sheet styles on their own (`.name { … }`, also within a selector list). */
function plainClasses(file: string): Set<string> {
  const css = readFileSync(join(pageRoot, file), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
  const names = new Set<string>();
  for (const m of css.matchAll(/([^{}]+)\{/g))
    for (const selector of m[1].split(','))
      if (/^\.[\w-]+$/.test(selector.trim())) names.add(selector.trim());
  return names;
}

describe('the style sheets', () => {
  it("leave the frame's classes to the frame's sheet", () => {
    const frame = plainClasses('styles.css');
    const views = readdirSync(pageRoot, { recursive: true, encoding: 'utf8' }).filter(
      (file) => file.endsWith('.css') && file !== 'styles.css',
    );
    const restyled = views.flatMap((file) =>
      [...plainClasses(file)].filter((name) => frame.has(name)).map((name) => `${file} ${name}`),
    );
    expect(restyled).toEqual([]);
  });
});
