// The change gutter: marks the lines of a file that differ from the last commit, shows the
// committed text of a change in a peek above it, reverts one change at a time and moves between
// changes with Alt+F5 / Shift+Alt+F5. The marks come from `vcs_diff_head` (no context lines) and
// live in a state field that edits map until the next refresh replaces them.

import {
  EditorSelection,
  RangeSet,
  StateEffect,
  StateField,
  type ChangeSpec,
  type EditorState,
  type Extension,
  type Text,
} from '@codemirror/state';
import {
  Decoration,
  EditorView,
  GutterMarker,
  ViewPlugin,
  WidgetType,
  gutter,
  keymap,
  type DecorationSet,
} from '@codemirror/view';
import { errorText } from '../ipc/bridge';
import { vcs } from '../ipc/commands';
import { logEvent } from '../ipc/devlog';
import { useEditorStore } from '../stores/editorStore';
import { useScmStore, type DiffHunk } from '../vcs/scmStore';
import './changeGutter.css';

export type ChangeKind = 'added' | 'modified' | 'deleted';

export interface ChangeMark {
  kind: ChangeKind;
  from: number;
  to: number;
  /** The committed lines the change replaced. */
  oldText: string[];
}

/** One mark per hunk of the file against HEAD, placed in `doc`. */
export function buildMarks(doc: Text, hunks: DiffHunk[]): ChangeMark[] {
  const clamp = (n: number) => Math.min(Math.max(1, n), doc.lines);
  return hunks.map((hunk) => {
    const oldText = hunk.lines.filter((l) => l.kind === 'delete').map((l) => l.content);
    if (hunk.newLines === 0) {
      const at = doc.line(clamp(hunk.newStart + 1)).from;
      return { kind: 'deleted', from: at, to: at, oldText };
    }
    const first = doc.line(clamp(hunk.newStart));
    const last = doc.line(clamp(hunk.newStart + hunk.newLines - 1));
    return {
      kind: hunk.oldLines === 0 ? 'added' : 'modified',
      from: first.from,
      to: last.to,
      oldText,
    };
  });
}

/** The mark a line starting at `lineFrom` carries in the gutter, if any. */
export function markAtLine(marks: readonly ChangeMark[], lineFrom: number): ChangeMark | null {
  for (const mark of marks) {
    if (mark.kind === 'deleted') {
      if (Math.abs(lineFrom - mark.from) <= 1) return mark;
    } else if (lineFrom >= mark.from && lineFrom <= mark.to) {
      return mark;
    }
  }
  return null;
}

/** The edit that puts the committed text of `mark` back. */
export function revertChange(doc: Text, mark: ChangeMark): ChangeSpec {
  if (mark.kind === 'deleted') {
    return { from: mark.from, insert: mark.oldText.join('\n') + '\n' };
  }
  const first = doc.lineAt(mark.from);
  const last = doc.lineAt(mark.to);
  if (mark.kind === 'modified') {
    return { from: first.from, to: last.to, insert: mark.oldText.join('\n') };
  }
  if (last.number < doc.lines) return { from: first.from, to: doc.line(last.number + 1).from };
  // The last lines of the file: the line break before them goes too, so no empty line is left.
  return { from: Math.max(0, first.from - 1), to: doc.length };
}

/** The text of the peek's bar. */
export function peekLabel(mark: ChangeMark): string {
  if (mark.kind === 'added') return 'Added — nothing here at HEAD';
  if (mark.kind === 'deleted') {
    const n = mark.oldText.length;
    return `Removed ${n} line${n === 1 ? '' : 's'}`;
  }
  return 'Changed from HEAD';
}

const setMarks = StateEffect.define<ChangeMark[]>();
const setPeek = StateEffect.define<number | null>();

export const changeMarksField = StateField.define<ChangeMark[]>({
  create: () => [],
  update(marks, tr) {
    for (const e of tr.effects) if (e.is(setMarks)) return e.value;
    if (!tr.docChanged) return marks;
    return marks.map((m) => {
      const from = tr.changes.mapPos(m.from, -1);
      return { ...m, from, to: Math.max(from, tr.changes.mapPos(m.to, 1)) };
    });
  },
});

/** The start of the mark whose peek is open, mapped through edits. */
const peekField = StateField.define<number | null>({
  create: () => null,
  update(open, tr) {
    for (const e of tr.effects) if (e.is(setPeek)) return e.value;
    for (const e of tr.effects) if (e.is(setMarks)) return null;
    return open === null || !tr.docChanged ? open : tr.changes.mapPos(open, -1);
  },
  provide: (field) =>
    EditorView.decorations.compute([field, changeMarksField], (state): DecorationSet => {
      const open = state.field(field);
      const mark = state.field(changeMarksField).find((m) => m.from === open);
      if (open === null || !mark) return Decoration.none;
      const at = state.doc.lineAt(mark.from).from;
      return Decoration.set([
        Decoration.widget({ widget: new PeekWidget(mark), block: true, side: -1 }).range(at),
      ]);
    }),
});

class PeekWidget extends WidgetType {
  constructor(private readonly mark: ChangeMark) {
    super();
  }
  eq(other: PeekWidget) {
    return (
      other.mark.kind === this.mark.kind &&
      other.mark.from === this.mark.from &&
      other.mark.oldText.join('\n') === this.mark.oldText.join('\n')
    );
  }
  toDOM(view: EditorView): HTMLElement {
    const box = document.createElement('div');
    box.className = 'cm-git-peek';
    const bar = document.createElement('div');
    bar.className = 'cm-git-peek-bar';
    const label = document.createElement('span');
    label.textContent = peekLabel(this.mark);
    const revert = document.createElement('button');
    revert.textContent = 'Revert this hunk';
    revert.onmousedown = (e) => {
      e.preventDefault();
      revertMark(view, this.mark);
    };
    const close = document.createElement('button');
    close.textContent = 'Close';
    close.onmousedown = (e) => {
      e.preventDefault();
      view.dispatch({ effects: setPeek.of(null) });
    };
    bar.append(label, revert, close);
    const old = document.createElement('pre');
    old.textContent = this.mark.oldText.join('\n');
    box.append(bar, old);
    return box;
  }
  ignoreEvent() {
    return true;
  }
}

/** Reverts `mark` in the view as one user edit; the peek closes. */
export function revertMark(view: EditorView, mark: ChangeMark): void {
  view.dispatch({
    changes: revertChange(view.state.doc, mark),
    effects: setPeek.of(null),
    userEvent: 'input.revert.hunk',
  });
}

class ChangeMarker extends GutterMarker {
  constructor(private readonly kind: ChangeKind) {
    super();
  }
  eq(other: ChangeMarker) {
    return other.kind === this.kind;
  }
  toDOM() {
    const el = document.createElement('div');
    el.className = `cm-git-mark cm-git-mark--${this.kind}`;
    return el;
  }
}

const markers: Record<ChangeKind, ChangeMarker> = {
  added: new ChangeMarker('added'),
  modified: new ChangeMarker('modified'),
  deleted: new ChangeMarker('deleted'),
};

/** The mark to go to from `head`: the next one after it (wrapping) or the previous one. */
export function nextMark(
  marks: readonly ChangeMark[],
  head: number,
  forward: boolean,
): ChangeMark | null {
  if (marks.length === 0) return null;
  const sorted = [...marks].sort((a, b) => a.from - b.from);
  if (forward) return sorted.find((m) => m.from > head) ?? sorted[0];
  return [...sorted].reverse().find((m) => m.from < head) ?? sorted[sorted.length - 1];
}

function goToMark(view: EditorView, forward: boolean): boolean {
  const state = view.state;
  const mark = nextMark(state.field(changeMarksField), state.selection.main.head, forward);
  if (!mark) return false;
  view.dispatch({
    selection: EditorSelection.cursor(mark.from),
    effects: EditorView.scrollIntoView(mark.from, { y: 'center' }),
  });
  return true;
}

function marksOf(state: EditorState): readonly ChangeMark[] {
  return state.field(changeMarksField, false) ?? [];
}

/** Loads the marks of `path` into the view now, when it is saved and when the changed list moves. */
function marksLoader(path: string) {
  return ViewPlugin.define((view) => {
    let ticket = 0;
    let destroyed = false;
    const load = async () => {
      const mine = ++ticket;
      let hunks: DiffHunk[] = [];
      try {
        const answer = await vcs.diffHead(path);
        hunks = Array.isArray(answer) ? (answer as DiffHunk[]) : [];
        logEvent('git', 'info', `diffHead ${path} -> ${hunks.length} hunks`);
      } catch (error) {
        logEvent('git', 'warn', `diffHead ${path} failed: ${errorText(error)}`);
        hunks = [];
      }
      if (destroyed || mine !== ticket) return;
      view.dispatch({ effects: setMarks.of(buildMarks(view.state.doc, hunks)) });
    };
    void load();
    const unsaved = useEditorStore.subscribe((s, prev) => {
      if (s.savedContents[path] !== prev.savedContents[path]) void load();
    });
    const unchanged = useScmStore.subscribe((s, prev) => {
      if (s.files === prev.files) return;
      const paths = (files: typeof s.files) => files.map((f) => f.path).join('\0');
      if (paths(s.files) !== paths(prev.files)) void load();
    });
    return {
      destroy() {
        destroyed = true;
        unsaved();
        unchanged();
      },
    };
  });
}

/** The change gutter of the file `path` (never a scratch buffer). */
export function changeGutter(path: string): Extension {
  return [
    changeMarksField,
    peekField,
    gutter({
      class: 'cm-git-gutter',
      markers: (view) => {
        const { doc } = view.state;
        const found = new Map<number, ChangeMarker>();
        for (const mark of marksOf(view.state)) {
          const first = doc.lineAt(Math.max(0, mark.from - 1)).number;
          const last = doc.lineAt(Math.min(doc.length, mark.to + 1)).number;
          for (let n = first; n <= last; n++) {
            const line = doc.line(n);
            const at = markAtLine([mark], line.from);
            if (at && !found.has(line.from)) found.set(line.from, markers[at.kind]);
          }
        }
        const sorted = [...found.entries()].sort((a, b) => a[0] - b[0]);
        return RangeSet.of(sorted.map(([from, marker]) => marker.range(from)));
      },
      domEventHandlers: {
        mousedown(view, line) {
          const mark = markAtLine(marksOf(view.state), line.from);
          if (!mark) return false;
          const open = view.state.field(peekField);
          view.dispatch({ effects: setPeek.of(open === mark.from ? null : mark.from) });
          return true;
        },
      },
    }),
    keymap.of([
      { key: 'Alt-F5', run: (view) => goToMark(view, true) },
      { key: 'Shift-Alt-F5', run: (view) => goToMark(view, false) },
    ]),
    marksLoader(path),
  ];
}
