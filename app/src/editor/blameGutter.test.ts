import { beforeEach, expect, it } from 'vitest';
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { flush } from '../test/fakeBridge';
import { blameGutter } from './blameGutter';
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
