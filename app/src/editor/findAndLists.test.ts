import { afterEach, describe, expect, it, vi } from 'vitest';
import { EditorSelection, EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { indentUnit } from '@codemirror/language';
import { SearchQuery, openSearchPanel } from '@codemirror/search';
import { editorSetup } from './editorSetup';
import {
  COUNT_DELAY_MS,
  findPanel,
  findRangeField,
  openReplacePanel,
  resetFindOptionsForTests,
} from './findPanel';
import { countMatches, countText } from './findCount';
import { continueList, listContinuation, parseListItem } from './listContinuation';

// jsdom has no layout; scrolling a match into view asks for rectangles.
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

const views: EditorView[] = [];
afterEach(() => {
  for (const v of views.splice(0)) v.destroy();
  resetFindOptionsForTests();
  vi.useRealTimers();
});

function editor(doc: string, cursor = doc.length, extra: unknown[] = []): EditorView {
  const view = new EditorView({
    parent: document.body,
    state: EditorState.create({
      doc,
      selection: EditorSelection.cursor(cursor),
      extensions: [editorSetup, findPanel(), listContinuation(), ...(extra as [])],
    }),
  });
  views.push(view);
  return view;
}

const q = (search: string, more: Partial<ConstructorParameters<typeof SearchQuery>[0]> = {}) =>
  new SearchQuery({ search, ...more });

describe('find count', () => {
  it.each([
    ['(', { regexp: true }, 'a(b', 'Invalid regex'],
    ['', {}, 'abc', ''],
    ['zz', {}, 'abc', 'No results'],
    ['a', {}, 'a a a', '1 of 3'],
  ])('%s over %s reads %s', (search, more, doc, text) => {
    const state = EditorState.create({ doc });
    const query = q(search, more);
    expect(countText(query, query.valid ? countMatches(state, query) : null)).toBe(text);
  });

  it('caps at 5000 and names the current match', () => {
    const doc = 'x '.repeat(6000);
    const far = EditorState.create({ doc, selection: EditorSelection.cursor(doc.length) });
    expect(countText(q('x'), countMatches(far, q('x')))).toBe('5000+ results');
    const on = EditorState.create({ doc, selection: EditorSelection.range(4, 5) });
    expect(countText(q('x'), countMatches(on, q('x')))).toBe('3 of 5000+');
    const before = EditorState.create({ doc: 'ab ab ab', selection: EditorSelection.cursor(1) });
    expect(countMatches(before, q('ab'))).toEqual({ total: 3, capped: false, current: 2 });
  });
});

describe('find panel', () => {
  const panel = (view: EditorView) => view.dom.querySelector('.cm-find-panel') as HTMLElement;
  const byLabel = (view: EditorView, label: string) =>
    panel(view).querySelector(`[aria-label="${label}"]`) as HTMLInputElement & HTMLButtonElement;
  const type = (input: HTMLInputElement, text: string) => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };

  it('replaces the stock panel, counts 90 ms after typing and replaces all', () => {
    vi.useFakeTimers();
    const view = editor('cat dog cat\ncat', 0);
    openSearchPanel(view);
    expect(view.dom.querySelector('.cm-search')).toBeNull();
    const find = byLabel(view, 'Find');
    expect(document.activeElement).toBe(find);
    type(find, 'cat');
    vi.advanceTimersByTime(COUNT_DELAY_MS - 1);
    expect(panel(view).querySelector('.cm-find-count')!.textContent).toBe('');
    vi.advanceTimersByTime(1);
    expect(panel(view).querySelector('.cm-find-count')!.textContent).toBe('1 of 3');
    find.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(view.state.selection.main).toMatchObject({ from: 0, to: 3 });
    find.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(view.state.selection.main.from).toBe(8);

    expect(byLabel(view, 'Replace').closest('.cm-find-row')!.hasAttribute('hidden')).toBe(true);
    byLabel(view, 'Show replace').click();
    type(byLabel(view, 'Replace'), 'cow');
    byLabel(view, 'Replace all').click();
    expect(view.state.doc.toString()).toBe('cow dog cow\ncow');
    vi.advanceTimersByTime(COUNT_DELAY_MS);
    expect(panel(view).querySelector('.cm-find-count')!.textContent).toBe('No results');

    byLabel(view, 'Use regular expression').click();
    type(find, '(');
    vi.advanceTimersByTime(COUNT_DELAY_MS);
    expect(panel(view).querySelector('.cm-find-count')!.textContent).toBe('Invalid regex');
    find.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(panel(view)).toBeNull();
    expect(view.hasFocus).toBe(true);
  });

  it('binds its own find keys, and no key opens the library go-to-line panel', () => {
    const view = editor('foo bar foo', 1);
    const press = (key: string, mods: KeyboardEventInit = {}) =>
      view.contentDOM.dispatchEvent(
        new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods }),
      );
    const ranges = () => view.state.selection.ranges.map((r) => [r.from, r.to]);
    // Ctrl+G belongs to the frame (go to file); Ctrl+Alt+G was the library's go to line.
    press('g', { ctrlKey: true, altKey: true });
    press('g', { ctrlKey: true });
    expect(view.dom.querySelector('.cm-panels')?.children.length ?? 0).toBe(0);
    expect(ranges()).toEqual([[1, 1]]);

    press('d', { ctrlKey: true });
    press('d', { ctrlKey: true });
    expect(ranges()).toEqual([
      [0, 3],
      [8, 11],
    ]);
    view.dispatch({ selection: EditorSelection.cursor(1) });

    press('f', { ctrlKey: true });
    expect(panel(view)).toBeTruthy();
    expect(byLabel(view, 'Replace').closest('.cm-find-row')!.hasAttribute('hidden')).toBe(true);
    type(byLabel(view, 'Find'), 'foo');
    view.focus();
    press('F3');
    expect(ranges()).toEqual([[8, 11]]);
    press('F3', { shiftKey: true });
    expect(ranges()).toEqual([[0, 3]]);
    // One Escape closes the panel and keeps the match selected.
    press('Escape');
    expect(panel(view)).toBeNull();
    expect(ranges()).toEqual([[0, 3]]);

    press('h', { ctrlKey: true });
    expect(byLabel(view, 'Replace').closest('.cm-find-row')!.hasAttribute('hidden')).toBe(false);
  });

  it('Mod-h opens with the replace row, and the options are shared by the next editor', () => {
    const first = editor('a');
    openReplacePanel(first);
    expect(byLabel(first, 'Replace').closest('.cm-find-row')!.hasAttribute('hidden')).toBe(false);
    byLabel(first, 'Match case').click();
    const second = editor('b');
    openSearchPanel(second);
    expect(byLabel(second, 'Match case').getAttribute('aria-pressed')).toBe('true');
    expect(byLabel(second, 'Hide replace')).toBeTruthy();
  });

  it('follows the editor when it selects the next occurrence', () => {
    const view = editor('foo bar foo', 1);
    openSearchPanel(view);
    view.dispatch({ selection: EditorSelection.range(4, 7) });
    view.focus();
    openSearchPanel(view);
    expect(byLabel(view, 'Find').value).toBe('bar');
  });

  it('finds in the selection, still after typing above it', () => {
    vi.useFakeTimers();
    const doc = 'x\nx x\nx';
    const view = editor(doc, 0);
    openSearchPanel(view);
    view.dispatch({ selection: EditorSelection.range(2, 5) });
    byLabel(view, 'Find in selection').click();
    type(byLabel(view, 'Find'), 'x');
    vi.advanceTimersByTime(COUNT_DELAY_MS);
    expect(panel(view).querySelector('.cm-find-count')!.textContent).toBe('1 of 2');
    view.dispatch({
      changes: { from: 0, insert: 'x x x\n' },
      selection: EditorSelection.cursor(0),
    });
    expect(view.state.field(findRangeField)).toEqual({ from: 8, to: 11 });
    vi.advanceTimersByTime(COUNT_DELAY_MS);
    expect(panel(view).querySelector('.cm-find-count')!.textContent).toBe('1 of 2');
    byLabel(view, 'Find in selection').click();
    vi.advanceTimersByTime(COUNT_DELAY_MS);
    expect(panel(view).querySelector('.cm-find-count')!.textContent).toBe('1 of 7');
  });
});

describe('list continuation', () => {
  const enter = (doc: string, cursor = doc.length, unit = '  ') => {
    const view = editor(doc, cursor, [indentUnit.of(unit)]);
    const handled = continueList(view);
    const { head } = view.state.selection.main;
    const text = view.state.doc.toString();
    return { handled, text: text.slice(0, head) + '|' + text.slice(head) };
  };

  it.each([
    ['1. one', '1. one\n2. |'],
    ['9) nine', '9) nine\n10) |'],
    ['- [x] done', '- [x] done\n- [ ] |'],
    ['// - note', '// - note\n// - |'],
    ['# * hash', '# * hash\n# * |'],
    ['  * star', '  * star\n  * |'],
    ['- ', '|'],
    ['// - ', '//|'],
    ['    - ', '  - |'],
    ['\t\t- ', '\t- |'],
    ['   - ', ' - |'],
    [' - ', '- |'],
  ])('Enter after %j gives %j', (doc, result) => {
    expect(enter(doc)).toEqual({ handled: true, text: result });
  });

  it.each([['plain text'], ['-dash'], ['-'], ['1.5'], ['# Heading']])(
    '%j is no list item',
    (doc) => {
      expect(enter(doc).handled).toBe(false);
    },
  );

  it('leaves the indentation and block comments alone', () => {
    expect(enter('  - item', 1).handled).toBe(false);
    expect(enter('/**\n * First line\n * second').handled).toBe(false);
    expect(enter('/*\n* star').handled).toBe(false);
    expect(enter('text\n* star').handled).toBe(true);
  });

  it('splits an item at the cursor', () => {
    expect(enter('- one two', 5)).toEqual({ handled: true, text: '- one\n- | two' });
  });

  it.each([
    ['- a', { marker: '-', gap: ' ', body: 'a', box: '', prefix: '' }],
    ['  ;; + [ ] x', { indent: '  ', prefix: ';; ', marker: '+', box: ' [ ]', body: 'x' }],
    ['-- • item', { prefix: '-- ', marker: '•' }],
  ])('parses %j', (line, parts) => {
    expect(parseListItem(line)).toMatchObject(parts);
  });

  it('Shift+Enter is a plain indented line and Enter runs before other bindings', () => {
    const view = editor('  - item');
    view.contentDOM.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Enter', shiftKey: true, bubbles: true }),
    );
    expect(view.state.doc.toString()).toBe('  - item\n  ');
    view.contentDOM.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true }),
    );
    view.dispatch({
      changes: { from: 0, to: view.state.doc.length, insert: '1. a' },
      selection: { anchor: 4 },
    });
    view.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(view.state.doc.toString()).toBe('1. a\n2. ');
  });
});
