// The page's style sheets are global: a view's sheet that styles one of the frame's classes again
// moves the frame's element as soon as that view has been loaded once.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const pageRoot = join(__dirname, '..');

/** The declarations of the rule whose selector is exactly `selector`, as property -> value. */
function declarations(file: string, selector: string): Record<string, string> {
  const css = readFileSync(join(pageRoot, file), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
  const found: Record<string, string> = {};
  for (const m of css.matchAll(/([^{}]+)\{([^}]*)\}/g)) {
    if (!m[1].split(',').some((s) => s.trim() === selector)) continue;
    for (const d of m[2].matchAll(/([\w-]+)\s*:\s*([^;]+);/g)) found[d[1]] = d[2].trim();
  }
  return found;
}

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

  // The editor's find row is wider than a pane beside the agent panel: it wraps inside the
  // editor instead of widening the pane over its neighbour. The agent's message box takes the
  // composer's width, not the width of an empty text area; the project context card takes its
  // own rows above the transcript and scrolls rather than run into it.
  it.each([
    ['editor/editor.css', '.code-view', { 'min-width': '0' }],
    ['editor/editor.css', '.cm-find-panel', { overflow: 'hidden' }],
    ['editor/editor.css', '.cm-find-row', { 'flex-wrap': 'wrap' }],
    ['editor/editor.css', '.cm-find-input', { 'min-width': '0' }],
    ['agent/ConversationView.css', '.conversation-composer', { 'flex-direction': 'column' }],
    ['agent/ConversationView.css', '.project-context', { flex: 'none', overflow: 'auto' }],
  ])('%s %s fits its column', (file, selector, wanted) => {
    expect(declarations(file, selector)).toMatchObject(wanted);
  });
});
