import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { CompletionContext, type Completion } from '@codemirror/autocomplete';
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { openTabs, resetStores } from '../test/stores';
import { useEditorStore } from '../stores/editorStore';
import { useCopilotStore } from '../stores/copilotStore';
import { toProblem } from '../problems/problemsStore';
import { completionSource, hoverDom, lspExtensions, markersOf } from './lspExtensions';
import ReferencesPanel from './ReferencesPanel';
import { useReferencesStore } from './referencesStore';

const range = (line: number, from: number, to = from) => ({
  start: { line, character: from },
  end: { line, character: to },
});

const views: EditorView[] = [];
function editor(doc: string, cursor: number, path = '/w/main.py'): EditorView {
  const view = new EditorView({
    state: EditorState.create({
      doc,
      selection: { anchor: cursor },
      extensions: lspExtensions(path),
    }),
    parent: document.body,
  });
  views.push(view);
  return view;
}

afterEach(() => {
  for (const v of views.splice(0)) v.destroy();
  cleanup();
  useReferencesStore.getState().close();
  resetStores();
});

describe('the completion source', () => {
  const ask = (doc: string, explicit = false, items: unknown = [{ label: 'path', kind: 9 }]) => {
    const bridge = installFakeBridge({ lsp_complete: () => items });
    const state = EditorState.create({ doc });
    const result = completionSource('/w/main.py')(
      new CompletionContext(state, doc.length, explicit),
    );
    return { bridge, result };
  };

  it('asks after a word character, right after a dot, or when asked for, from the word start', async () => {
    const cases: [string, boolean, number | null][] = [
      ['import os\nos.pa', false, 13],
      ['import os\nos.', false, 13],
      ['x = ', false, null],
      ['x = ', true, 4],
      ['', false, null],
    ];
    for (const [doc, explicit, from] of cases) {
      const { bridge, result } = ask(doc, explicit);
      const answer = await result;
      expect(answer?.from ?? null).toBe(from);
      expect(bridge.names()).toEqual(from === null ? [] : ['lsp_complete']);
      if (answer) {
        const lines = doc.split('\n');
        expect(bridge.calls[0].args).toEqual({
          path: '/w/main.py',
          line: lines.length - 1,
          character: lines[lines.length - 1].length,
        });
        expect(answer.validFor).toEqual(/^[\w$]*$/);
        expect(answer.options).toEqual([{ label: 'path', type: 'namespace', apply: 'path' }]);
      }
    }
  });

  it('gives nothing for no items, an empty list or a failure', async () => {
    expect(await ask('os.', false, null).result).toBeNull();
    expect(await ask('os.', false, { isIncomplete: false, items: [] }).result).toBeNull();
    installFakeBridge({
      lsp_complete: () => {
        throw 'server channel closed';
      },
    });
    const state = EditorState.create({ doc: 'os.' });
    expect(await completionSource('/w/a.py')(new CompletionContext(state, 3, true))).toBeNull();
  });

  it('puts an item with a text edit over the edit’s range and what was typed since', async () => {
    const items = [{ label: 'path', textEdit: { range: range(0, 3, 5), newText: 'pathlib' } }];
    const { result } = ask('os.pa', false, items);
    const option = (await result)!.options[0] as Completion;
    const view = editor('os.pat = 1', 6);
    (option.apply as (v: EditorView, c: Completion, from: number, to: number) => void)(
      view,
      option,
      3,
      6,
    );
    expect(view.state.doc.toString()).toBe('os.pathlib = 1');
    expect(view.state.selection.main.head).toBe(10);
  });
});

describe('the hover tooltip', () => {
  it('escapes the text, breaks its lines and sets fenced code apart', () => {
    const dom = hoverDom('```python\ndef f(x: int)\n```\n\nTakes <x>.\nReturns it.');
    expect(dom.className).toBe('lsp-hover');
    expect(dom.innerHTML).toBe(
      '<pre class="lsp-hover-code">def f(x: int)</pre><br>Takes &lt;x&gt;.<br>Returns it.',
    );
    expect(hoverDom('plain').innerHTML).toBe('plain');
  });
});

describe('the diagnostics markers', () => {
  it('cover each range, kept inside the document and its lines, dropping reversed ones', () => {
    const state = EditorState.create({ doc: 'x: int = "a"\ny = 2' });
    const problem = (start: [number, number], end: [number, number] | null, severity = 1) =>
      toProblem('file:///w/main.py', '/w/main.py', {
        range: {
          start: { line: start[0], character: start[1] },
          ...(end ? { end: { line: end[0], character: end[1] } } : {}),
        },
        severity,
        message: 'm',
        source: severity === 1 ? 'Pyright' : undefined,
      });
    const marks = markersOf(state, [
      problem([0, 9], [0, 12]),
      problem([1, 0], [1, 99], 2),
      problem([1, 4], [7, 0], 3),
      problem([0, 5], null, 4),
      problem([1, 3], [1, 1]),
    ]);
    expect(marks.map((m) => [m.from, m.to, m.severity, m.source])).toEqual([
      [9, 12, 'error', 'Pyright'],
      [13, 18, 'warning', undefined],
      [17, 18, 'info', undefined],
      [5, 5, 'info', undefined],
    ]);
  });
});

describe('the references panel', () => {
  it('loads, then lists the server’s files in its order and opens a chosen reference', async () => {
    let answer: (value: unknown) => void = () => undefined;
    installFakeBridge({ lsp_references: () => new Promise((resolve) => (answer = resolve)) });
    render(<ReferencesPanel />);
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => void useReferencesStore.getState().find('/w/a.py', 3, 4));
    expect(screen.getByRole('dialog').textContent).toContain('References …');
    expect(useCopilotStore.getState().overlays).toContain('references');
    await act(async () => {
      answer([
        { uri: 'file:///w/z/b.py', range: range(6, 2) },
        { uri: 'file:///w/a.py', range: range(0, 4) },
        { uri: 'file:///w/z/b.py', range: range(1, 0) },
      ]);
      await flush();
    });
    expect(screen.getByRole('heading').textContent).toBe('References (3)');
    expect(screen.getByTitle('Close').textContent).toBe('×');
    const files = [...document.querySelectorAll('.lsp-references-file')].map((f) => f.textContent);
    expect(files).toEqual(['b.py/w/z/b.py', 'a.py/w/a.py']);
    const rows = screen.getAllByRole('button', { name: /^Ln / }).map((b) => b.textContent);
    expect(rows).toEqual(['Ln 7, Col 3', 'Ln 2, Col 1', 'Ln 1, Col 5']);
    fireEvent.click(screen.getByRole('button', { name: 'Ln 2, Col 1' }));
    const editor = useEditorStore.getState();
    expect(editor.panes[0].activeFilePath).toBe('/w/z/b.py');
    expect(editor.pendingGoToLine).toEqual({ line: 2, path: '/w/z/b.py' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useCopilotStore.getState().overlays).not.toContain('references');
  });

  it('shows "No references found." for none and for a failure, and closes on Escape', async () => {
    for (const reply of [() => [], () => Promise.reject('server channel closed')]) {
      installFakeBridge({ lsp_references: reply });
      render(<ReferencesPanel />);
      await act(async () => {
        await useReferencesStore.getState().find('/w/a.py', 0, 0);
      });
      expect(screen.getByRole('heading').textContent).toBe('References (0)');
      expect(screen.getByText('No references found.')).toBeTruthy();
      fireEvent.keyDown(document.querySelector('.lsp-references')!, { key: 'Escape' });
      expect(screen.queryByRole('dialog')).toBeNull();
      cleanup();
    }
  });

  it('Shift+F12 opens the panel for the symbol at the cursor', async () => {
    const bridge = installFakeBridge();
    const view = editor('a = 1\nprint(a)', 12);
    fireEvent.keyDown(view.contentDOM, { key: 'F12', shiftKey: true });
    await flush();
    expect(bridge.calls.find((c) => c.cmd === 'lsp_references')?.args).toEqual({
      path: '/w/main.py',
      line: 1,
      character: 6,
    });
    expect(useReferencesStore.getState()).toMatchObject({ open: true, loading: false });
  });
});

describe('rename', () => {
  const popover = () => document.querySelector<HTMLFormElement>('.lsp-rename');
  const input = () => popover()!.querySelector('input')!;

  it('opens at the cursor with the word, and Escape or the same name sends nothing', async () => {
    const bridge = installFakeBridge();
    const view = editor('old = 1\nprint(old)', 14);
    fireEvent.keyDown(view.contentDOM, { key: 'F2' });
    expect(popover()!.textContent).toBe('Rename symbolEnter to rename · Esc to cancel');
    expect(input().value).toBe('old');
    fireEvent.keyDown(input(), { key: 'Escape' });
    expect(popover()).toBeNull();
    for (const name of [' old ', '   ']) {
      fireEvent.keyDown(view.contentDOM, { key: 'F2' });
      input().value = name;
      fireEvent.submit(popover()!);
      expect(popover()).toBeNull();
    }
    await flush();
    expect(bridge.names()).not.toContain('lsp_rename');
  });

  it('asks the server with the new name, then edits and saves the shown file', async () => {
    const disk: Record<string, string> = {};
    const bridge = installFakeBridge({
      lsp_rename: () => ({
        changes: {
          'file:///w/main.py': [
            { range: range(1, 6, 9), newText: 'count' },
            { range: range(0, 0, 3), newText: 'count' },
          ],
        },
      }),
      fs_write: (a) => void (disk[a.path as string] = a.content as string),
    });
    openTabs([{ path: '/w/main.py' }]);
    const view = editor('old = 1\nprint(old)', 1);
    fireEvent.keyDown(view.contentDOM, { key: 'F2' });
    input().value = ' count ';
    fireEvent.submit(popover()!);
    await flush(5);
    expect(bridge.calls.find((c) => c.cmd === 'lsp_rename')?.args).toEqual({
      path: '/w/main.py',
      line: 0,
      character: 1,
      newName: 'count',
    });
    expect(view.state.doc.toString()).toBe('count = 1\nprint(count)');
    expect(disk['/w/main.py']).toBe('count = 1\nprint(count)');
    expect(useEditorStore.getState().savedContents['/w/main.py']).toBe('count = 1\nprint(count)');
  });
});
