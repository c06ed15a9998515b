import { beforeEach, describe, expect, it } from 'vitest';
import { EditorState, Text } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useDevLogStore } from '../ipc/devlog';
import type { DiffHunk } from '../vcs/scmStore';
import {
  buildMarks,
  changeGutter,
  changeMarksField,
  markAtLine,
  nextMark,
  peekLabel,
  revertChange,
  revertMark,
  type ChangeMark,
} from './changeGutter';

const doc = (text: string) => Text.of(text.split('\n'));

function hunk(
  oldStart: number,
  oldLines: number,
  newStart: number,
  newLines: number,
  deleted: string[] = [],
): DiffHunk {
  return {
    header: '',
    lines: deleted.map((content) => ({ content, kind: 'delete' as const })),
    oldStart,
    oldLines,
    newStart,
    newLines,
  };
}

/** The document after reverting `mark` in it. */
function reverted(text: string, mark: ChangeMark): string {
  const state = EditorState.create({ doc: text });
  return state.update({ changes: revertChange(state.doc, mark) }).state.doc.toString();
}

beforeEach(() => resetStores());

describe('marks from hunks', () => {
  it('places added, modified and deleted marks', () => {
    const d = doc('a\nB\nnew\nc\nd');
    const marks = buildMarks(d, [
      hunk(2, 1, 2, 1, ['b']), // line 2 changed
      hunk(2, 0, 3, 1), // line 3 added
      hunk(5, 2, 4, 0, ['x', 'y']), // two lines removed after line 4
    ]);
    expect(marks).toEqual([
      { kind: 'modified', from: 2, to: 3, oldText: ['b'] },
      { kind: 'added', from: 4, to: 7, oldText: [] },
      { kind: 'deleted', from: 10, to: 10, oldText: ['x', 'y'] },
    ]);
    expect(markAtLine(marks, 2)?.kind).toBe('modified');
    expect(markAtLine(marks, 8)).toBeNull();
    expect(markAtLine(marks, 10)?.kind).toBe('deleted');
    expect(peekLabel(marks[0])).toBe('Changed from HEAD');
    expect(peekLabel(marks[1])).toBe('Added — nothing here at HEAD');
    expect(peekLabel(marks[2])).toBe('Removed 2 lines');
    expect(peekLabel({ ...marks[2], oldText: ['x'] })).toBe('Removed 1 line');
  });

  it('clamps a deletion at the end of the file to the document', () => {
    const marks = buildMarks(doc('a\nb'), [hunk(3, 1, 2, 0, ['c'])]);
    expect(marks[0]).toMatchObject({ kind: 'deleted', from: 2 });
  });
});

describe('revert', () => {
  it('puts the committed text back for each kind', () => {
    const text = 'a\nB\nnew\nc';
    const d = doc(text);
    const [modified, added] = buildMarks(d, [hunk(2, 1, 2, 1, ['b']), hunk(2, 0, 3, 1)]);
    expect(reverted(text, modified)).toBe('a\nb\nnew\nc');
    expect(reverted(text, added)).toBe('a\nB\nc');
    const [deleted] = buildMarks(doc('a\nc'), [hunk(2, 1, 1, 0, ['b'])]);
    expect(reverted('a\nc', deleted)).toBe('a\nb\nc');
  });

  it('an added hunk at the end of the file leaves no empty line', () => {
    const [added] = buildMarks(doc('a\nb\nc'), [hunk(1, 0, 2, 2)]);
    expect(reverted('a\nb\nc', added)).toBe('a');
  });

  it('is one user edit that the view records as a revert', () => {
    const view = new EditorView({ state: EditorState.create({ doc: 'a\nB' }) });
    const events: string[] = [];
    view.dispatch({}); // nothing
    const listener = EditorView.updateListener.of((u) =>
      u.transactions.forEach((t) => t.isUserEvent('input.revert.hunk') && events.push('revert')),
    );
    view.setState(EditorState.create({ doc: 'a\nB', extensions: [changeMarksField, listener] }));
    revertMark(view, { kind: 'modified', from: 2, to: 3, oldText: ['b'] });
    expect(view.state.doc.toString()).toBe('a\nb');
    expect(events).toEqual(['revert']);
    view.destroy();
  });
});

describe('moving between marks', () => {
  const marks: ChangeMark[] = [
    { kind: 'added', from: 10, to: 12, oldText: [] },
    { kind: 'modified', from: 2, to: 4, oldText: ['x'] },
  ];
  it('goes to the next after the cursor and wraps both ways', () => {
    expect(nextMark(marks, 0, true)?.from).toBe(2);
    expect(nextMark(marks, 2, true)?.from).toBe(10);
    expect(nextMark(marks, 11, true)?.from).toBe(2);
    expect(nextMark(marks, 11, false)?.from).toBe(10);
    expect(nextMark(marks, 2, false)?.from).toBe(10);
    expect(nextMark([], 0, true)).toBeNull();
  });
});

describe('the extension in a view', () => {
  it('loads the marks of the file, logs the count and draws the gutter marker', async () => {
    const fake = installFakeBridge({ vcs_diff_head: () => [hunk(2, 1, 2, 1, ['b'])] });
    const view = new EditorView({
      state: EditorState.create({ doc: 'a\nB\nc', extensions: changeGutter('/w/f.txt') }),
      parent: document.body,
    });
    await flush();
    expect(fake.calls).toEqual([{ cmd: 'vcs_diff_head', args: { path: '/w/f.txt' } }]);
    expect(view.state.field(changeMarksField)).toEqual([
      { kind: 'modified', from: 2, to: 3, oldText: ['b'] },
    ]);
    expect(useDevLogStore.getState().entries.at(-1)).toMatchObject({
      category: 'git',
      level: 'info',
      message: 'diffHead /w/f.txt -> 1 hunks',
    });
    view.dispatch({ changes: { from: 0, insert: 'top\n' } });
    expect(view.state.field(changeMarksField)[0]).toMatchObject({ from: 6, to: 7 });
    expect(view.dom.querySelector('.cm-git-gutter .cm-git-mark--modified')).not.toBeNull();
    view.destroy();
  });

  it('a failed diff clears the marks and logs a warning', async () => {
    installFakeBridge({
      vcs_diff_head: () => {
        throw 'no git repository for /w/f.txt: not found';
      },
    });
    const view = new EditorView({
      state: EditorState.create({ doc: 'a', extensions: changeGutter('/w/f.txt') }),
    });
    await flush();
    expect(view.state.field(changeMarksField)).toEqual([]);
    expect(useDevLogStore.getState().entries.at(-1)).toMatchObject({
      level: 'warn',
      message: 'diffHead /w/f.txt failed: no git repository for /w/f.txt: not found',
    });
    view.destroy();
  });
});
