import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { openTabs, resetStores } from '../test/stores';
import { useEditorStore } from '../stores/editorStore';
import { applyRename } from './lspExtensions';
import {
  applyTextEdits,
  completionOptions,
  hoverText,
  locations,
  referenceGroups,
  workspaceEditFiles,
  type TextEdit,
} from './lspFeatures';

const range = (line: number, from: number, to: number) => ({
  start: { line, character: from },
  end: { line, character: to },
});

afterEach(() => resetStores());

describe('completion', () => {
  it('maps items to options with their kind, detail, documentation, text and range', () => {
    const options = completionOptions([
      { label: 'append', kind: 2, detail: '(x) -> None', documentation: 'Adds x.' },
      { label: 'count', kind: 6, insertText: 'count_' },
      {
        label: 'path',
        kind: 9,
        textEdit: { range: range(0, 3, 5), newText: 'path' },
        documentation: { kind: 'markdown', value: '**module**' },
      },
      {
        label: 'join',
        kind: 3,
        textEdit: { insert: range(1, 0, 2), replace: range(1, 0, 6), newText: 'join()' },
      },
      { kind: 3 },
      'not an item',
    ]);
    expect(options).toEqual([
      { label: 'append', type: 'method', detail: '(x) -> None', info: 'Adds x.', apply: 'append' },
      { label: 'count', type: 'variable', apply: 'count_' },
      {
        label: 'path',
        type: 'namespace',
        info: '**module**',
        apply: 'path',
        range: range(0, 3, 5),
      },
      { label: 'join', type: 'function', apply: 'join()', range: range(1, 0, 2) },
    ]);
  });

  it('gives each item kind its type, text for the rest', () => {
    const kinds = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 21, 25, undefined];
    expect(
      completionOptions(kinds.map((kind) => ({ label: 'x', kind }))).map((o) => o.type),
    ).toEqual([
      'text',
      'method',
      'function',
      'class',
      'field',
      'variable',
      'class',
      'text',
      'namespace',
      'property',
      'keyword',
      'text',
      'keyword',
      'constant',
      'text',
      'text',
    ]);
  });
});

describe('hover', () => {
  it('reads markup, marked strings and lists, and nothing from an empty answer', () => {
    expect(hoverText({ contents: { kind: 'markdown', value: '```python\nx: int\n```' } })).toBe(
      '```python\nx: int\n```',
    );
    expect(hoverText({ contents: [{ language: 'ts', value: 'const n: number' }, 'Doc.'] })).toBe(
      '```ts\nconst n: number\n```\n\nDoc.',
    );
    expect(hoverText({ contents: 'plain' })).toBe('plain');
    expect(hoverText({ contents: '' })).toBeNull();
    expect(hoverText(null)).toBeNull();
  });
});

describe('locations and references', () => {
  it('decodes the URIs and groups references by file in the order the server gave them', () => {
    const found = locations([
      { uri: 'file:///w/My%20Proj%231/b.py', range: range(4, 2, 5) },
      { uri: 'file:///w/a.py', range: range(9, 0, 1) },
      { uri: 'file:///w/My%20Proj%231/b.py', range: range(1, 7, 9) },
      {
        targetUri: 'file:///w/a.py',
        targetSelectionRange: range(2, 3, 4),
        targetRange: range(2, 0, 9),
      },
      { nothing: true },
    ]);
    expect(referenceGroups(found)).toEqual([
      {
        path: '/w/My Proj#1/b.py',
        locations: [
          { path: '/w/My Proj#1/b.py', line: 4, character: 2 },
          { path: '/w/My Proj#1/b.py', line: 1, character: 7 },
        ],
      },
      {
        path: '/w/a.py',
        locations: [
          { path: '/w/a.py', line: 9, character: 0 },
          { path: '/w/a.py', line: 2, character: 3 },
        ],
      },
    ]);
    expect(locations({ uri: 'file:///w/a.py', range: range(0, 1, 2) })).toHaveLength(1);
    expect(locations(null)).toEqual([]);
  });
});

describe('rename', () => {
  const edit = (line: number, from: number, to: number, newText: string): TextEdit => ({
    range: range(line, from, to),
    newText,
  });

  it('reads changes, else documentChanges, skipping file operations', () => {
    expect(
      workspaceEditFiles({
        changes: { 'file:///w/a%20b.py': [edit(0, 0, 1, 'y')], 'file:///w/c.py': [] },
      }),
    ).toEqual([{ path: '/w/a b.py', edits: [edit(0, 0, 1, 'y')] }]);
    expect(
      workspaceEditFiles({
        documentChanges: [
          { textDocument: { uri: 'file:///w/a.ts', version: 3 }, edits: [edit(1, 0, 3, 'two')] },
          { kind: 'rename', oldUri: 'file:///w/x.ts', newUri: 'file:///w/y.ts' },
          { textDocument: { uri: 'file:///w/a.ts', version: 3 }, edits: [edit(0, 0, 3, 'one')] },
        ],
      }),
    ).toEqual([{ path: '/w/a.ts', edits: [edit(1, 0, 3, 'two'), edit(0, 0, 3, 'one')] }]);
    expect(
      workspaceEditFiles({
        changes: { 'file:///w/b.ts': [edit(0, 0, 0, 'yes')] },
        documentChanges: [
          { textDocument: { uri: 'file:///w/a.ts' }, edits: [edit(0, 0, 0, 'no')] },
        ],
      }),
    ).toEqual([{ path: '/w/b.ts', edits: [edit(0, 0, 0, 'yes')] }]);
    expect(workspaceEditFiles(null)).toEqual([]);
  });

  it('applies edits against the text before any of them', () => {
    const text = 'old = 1\nprint(old)\nold += old\n';
    const edits = [
      edit(2, 7, 10, 'new'),
      edit(0, 0, 3, 'new'),
      edit(1, 6, 9, 'new'),
      edit(2, 0, 3, 'new'),
    ];
    expect(applyTextEdits(text, edits)).toBe('new = 1\nprint(new)\nnew += new\n');
    // Positions past a line's end stop at it.
    expect(applyTextEdits('ab\ncd', [edit(0, 5, 9, '!')])).toBe('ab!\ncd');
  });

  it('changes and saves the shown file, open files from their text, closed files on disk', async () => {
    const disk: Record<string, string> = {
      '/w/closed.py': 'old()\n',
      '/w/open.py': 'stale',
    };
    const bridge = installFakeBridge({
      fs_read: (a) => {
        if (a.path === '/w/gone.py') throw 'The file /w/gone.py does not exist.';
        return disk[a.path as string];
      },
      fs_write: (a) => {
        disk[a.path as string] = a.content as string;
        return null;
      },
    });
    openTabs([{ path: '/w/main.py' }, { path: '/w/open.py', dirty: true, content: 'x = old\n' }]);
    const steps: string[] = [];
    await applyRename(
      '/w/main.py',
      [
        { path: '/w/main.py', edits: [edit(0, 0, 3, 'new')] },
        { path: '/w/open.py', edits: [edit(0, 4, 7, 'new')] },
        { path: '/w/gone.py', edits: [edit(0, 0, 3, 'new')] },
        { path: '/w/closed.py', edits: [edit(0, 0, 3, 'new')] },
      ],
      {
        apply: (edits) => steps.push(`apply ${edits.map((e) => e.newText)}`),
        save: async () => void steps.push('save'),
      },
    );
    expect(steps).toEqual(['apply new', 'save']);
    expect(disk['/w/open.py']).toBe('x = new\n');
    // A file that cannot be read is skipped; the next one still changes.
    expect(disk['/w/closed.py']).toBe('new()\n');
    expect(disk['/w/gone.py']).toBeUndefined();
    expect(useEditorStore.getState().pendingReload).toBe('/w/open.py');
    expect(useEditorStore.getState().panes[0].tabs.map((t) => t.path)).toEqual([
      '/w/main.py',
      '/w/open.py',
    ]);
    expect(bridge.calls.filter((c) => c.cmd === 'fs_read').map((c) => c.args.path)).toEqual([
      '/w/gone.py',
      '/w/closed.py',
    ]);
  });
});
