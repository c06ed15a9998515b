import { beforeEach, describe, expect, it } from 'vitest';
import { EditorState, Text } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { flush } from '../test/fakeBridge';
import { blameGutter, blameMarkersField, headLines } from './blameGutter';
import { changeMarksField, type ChangeMark } from './changeGutter';
import { useBlameStore } from './blameStore';

const line = (n: number, commit: string) => ({
  line: n,
  commit: commit.repeat(40),
  author: 'Ada',
  timestamp: 1700000000,
  summary: 'why',
});

beforeEach(() => useBlameStore.setState({ blames: {} }));

it('shows the blame of its own file as it fills in, and nothing once it is off', async () => {
  const view = new EditorView({
    state: EditorState.create({ doc: 'one\ntwo\nthree', extensions: blameGutter('/w/a.ts') }),
    parent: document.body,
  });
  const cells = () =>
    [...view.dom.querySelectorAll('.cm-blame-gutter .cm-gutterElement span')].map(
      (e) => e.textContent,
    );
  await flush();
  expect(cells()).toEqual([]);

  const running = { id: 'b1', lines: { 2: line(2, 'a') }, done: false, error: null };
  useBlameStore.setState({
    blames: { '/w/a.ts': running, '/w/other.ts': { ...running, id: 'b2' } },
  });
  expect(cells()).toEqual(['·', expect.stringContaining('Ada'), '·']);

  const done = {
    ...running,
    lines: { 1: line(1, 'a'), 2: line(2, 'a'), 3: line(3, 'b') },
    done: true,
  };
  useBlameStore.setState({ blames: { '/w/a.ts': done } });
  expect(cells()).toEqual([
    expect.stringContaining('Ada'),
    '\u00a0',
    expect.stringContaining('Ada'),
  ]);

  useBlameStore.setState({ blames: {} });
  expect(cells()).toEqual([]);
  view.destroy();
});

describe('the HEAD line of each buffer line', () => {
  // The buffer a..f against marks on it; each mark's lines are numbered in the buffer.
  const doc = Text.of(['a', 'b', 'c', 'd', 'e', 'f']);
  const at = (n: number) => doc.line(n).from;
  const mark = (
    kind: ChangeMark['kind'],
    first: number,
    last: number,
    old: number,
  ): ChangeMark => ({
    kind,
    from: at(first),
    to: kind === 'deleted' ? at(first) : doc.line(last).to,
    oldText: Array.from({ length: old }, () => 'x'),
  });
  it.each([
    ['no change', [], [1, 2, 3, 4, 5, 6]],
    ['two lines added at 2-3', [mark('added', 2, 3, 0)], [1, null, null, 2, 3, 4]],
    ['three removed above line 3', [mark('deleted', 3, 3, 3)], [1, 2, 6, 7, 8, 9]],
    ['line 2 rewritten from three', [mark('modified', 2, 2, 3)], [1, null, 5, 6, 7, 8]],
    [
      'an addition after a removal',
      [mark('added', 5, 5, 0), mark('deleted', 2, 2, 1)],
      [1, 3, 4, 5, null, 6],
    ],
  ])('%s', (_, marks, heads) => expect(headLines(doc, marks)).toEqual(heads));
});

it("puts each line's blame where that line stands now, and moves it with an edit", async () => {
  // HEAD held "one\ntwo"; the buffer has a new first line.
  const added: ChangeMark = { kind: 'added', from: 0, to: 3, oldText: [] };
  const view = new EditorView({
    state: EditorState.create({
      doc: 'new\none\ntwo',
      extensions: [changeMarksField.init(() => [added]), blameGutter('/w/a.ts')],
    }),
    parent: document.body,
  });
  // The author each line's label names, by line number.
  const authors = () => {
    const out: [number, string][] = [];
    const { doc } = view.state;
    view.state
      .field(blameMarkersField)
      .between(0, doc.length, (from, _, m) => void out.push([doc.lineAt(from).number, m.text]));
    return out.map(([n, text]) => [n, text.split(' ').pop()]);
  };
  await flush();
  useBlameStore.setState({
    blames: {
      '/w/a.ts': {
        id: 'b1',
        lines: { 1: line(1, 'a'), 2: { ...line(2, 'b'), author: 'Bo' } },
        done: true,
        error: null,
      },
    },
  });
  expect(authors()).toEqual([
    [2, 'Ada'],
    [3, 'Bo'],
  ]);
  view.dispatch({ changes: { from: 0, insert: 'top\n' } });
  expect(authors()).toEqual([
    [3, 'Ada'],
    [4, 'Bo'],
  ]);
  view.destroy();
});
