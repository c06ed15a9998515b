// Both themes stay readable: the page's colour variables are read from the style sheets as the
// browser resolves them (the light block over :root, a missing variable falls back to the value
// written at its use) and every text colour is checked against the backgrounds it is drawn on.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const pageRoot = join(__dirname, '..');
const frame = readFileSync(join(pageRoot, 'styles.css'), 'utf8');
const allCss = readdirSync(pageRoot, { recursive: true, encoding: 'utf8' })
  .filter((file) => file.endsWith('.css'))
  .map((file) => readFileSync(join(pageRoot, file), 'utf8'))
  .join('\n');

function block(selector: string): Record<string, string> {
  const start = frame.indexOf(selector);
  const body = frame.slice(frame.indexOf('{', start) + 1, frame.indexOf('}', start));
  const vars: Record<string, string> = {};
  for (const m of body.matchAll(/(--[a-z0-9-]+)\s*:\s*([^;]+);/g)) vars[m[1]] = m[2].trim();
  return vars;
}

const dark = block("[data-theme='dark']");
const light = { ...dark, ...block("[data-theme='light']") };

/** The fallback written at the first use of a variable, as the browser would take it. */
function fallback(name: string): string | undefined {
  const m = new RegExp(`var\\(${name},\\s*([^)]+\\)?)\\)`).exec(allCss);
  return m?.[1].trim();
}

function resolve(theme: Record<string, string>, name: string): string {
  const value = theme[name] ?? fallback(name);
  if (!value) throw new Error(`${name} has no value`);
  return value;
}

function luminance(hex: string): number {
  const digits = hex.replace('#', '');
  const full = digits.length === 3 ? [...digits].map((d) => d + d).join('') : digits;
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(full.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// Plain text is drawn on every surface: the frame, the side bars, menus, fields and the
// selected row of a list (settings sections, palette entries).
const plainText = ['--fg', '--fg-dim', '--fg-strong'];
const surfaces = [
  '--bg',
  '--bg-side',
  '--bg-bar',
  '--bg-title',
  '--bg-panel',
  '--bg-menu',
  '--panel-bg',
  '--input-bg',
  '--list-active',
];
// Coloured text (errors, warnings) sits on the frame and on panels.
const colouredText = ['--danger', '--warn', '--error', '--warning', '--warning-fg'];
const panels = ['--bg', '--bg-side', '--bg-panel', '--panel-bg', '--bg-menu'];
const pairs: [string, string][] = [
  ...plainText.flatMap((fg) => surfaces.map((bg): [string, string] => [fg, bg])),
  ...colouredText.flatMap((fg) => panels.map((bg): [string, string] => [fg, bg])),
  ['--accent-fg', '--accent'],
  ['--status-fg', '--status-bg'],
  ['--warning-fg', '--warning-bg'],
  ['--fg', '--badge-bg'],
];

describe.each([
  ['dark', dark],
  ['light', light],
])('the %s theme', (_name, theme) => {
  it.each(pairs)('%s on %s reaches 4.5:1', (fg, bg) => {
    const ratio = contrast(resolve(theme, fg), resolve(theme, bg));
    expect(
      ratio,
      `${fg} ${resolve(theme, fg)} on ${bg} ${resolve(theme, bg)}`,
    ).toBeGreaterThanOrEqual(4.5);
  });
});

describe('the colour variables', () => {
  it('are defined for both themes wherever a style sheet uses them', () => {
    const used = new Set([...allCss.matchAll(/var\((--[a-z0-9-]+)/g)].map((m) => m[1]));
    const ownLight = block("[data-theme='light']");
    const fonts = ['--ui-font', '--mono-font'];
    const missing = [...used].filter(
      (v) => !fonts.includes(v) && (!(v in dark) || !(v in ownLight)),
    );
    expect(missing).toEqual([]);
  });
});
