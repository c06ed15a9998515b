// The blame gutter: left of the line numbers while blame is on for the tab, each change's first
// line shows its day and author, and every line's tooltip the commit and its summary. Lines not
// found yet show a dot until the program has them. The blame is of HEAD's lines: they are placed
// on the buffer's through the change gutter's marks, and then follow every edit, so a line that
// moved since the commit keeps its own blame and a line not committed yet shows none.

import {
  RangeSet,
  RangeSetBuilder,
  StateEffect,
  StateField,
  type EditorState,
  type Extension,
  type Text,
} from '@codemirror/state';
import { GutterMarker, ViewPlugin, gutter } from '@codemirror/view';
import { blameLabel, useBlameStore, type FileBlame } from './blameStore';
import { changeMarksField, type ChangeMark } from './changeGutter';
import './blameGutter.css';

const setBlame = StateEffect.define<FileBlame | null>();

const blameField = StateField.define<FileBlame | null>({
  create: () => null,
  update: (value, tr) => {
    for (const e of tr.effects) if (e.is(setBlame)) value = e.value;
    return value;
  },
});

/**
 * The number of the line HEAD holds at each line of `doc` (index 0 for line 1), or null where the
 * line is not committed as it stands, read through the marks of the file against HEAD.
 */
export function headLines(doc: Text, marks: readonly ChangeMark[]): (number | null)[] {
  const out: (number | null)[] = [];
  let delta = 0;
  let n = 1;
  for (const mark of [...marks].sort((a, b) => a.from - b.from)) {
    const first = doc.lineAt(mark.from).number;
    for (; n < first; n++) out.push(n + delta);
    if (mark.kind === 'deleted') {
      // The committed lines were removed just above `first`.
      delta += mark.oldText.length;
      continue;
    }
    const last = doc.lineAt(mark.to).number;
    for (; n <= last; n++) out.push(null);
    delta += mark.oldText.length - (last - first + 1);
  }
  for (; n <= doc.lines; n++) out.push(n + delta);
  return out;
}

class BlameMarker extends GutterMarker {
  constructor(
    readonly text: string,
    readonly title: string,
    readonly kind = text ? 'cm-blame-first' : 'cm-blame-more',
  ) {
    super();
  }
  eq(other: BlameMarker): boolean {
    return other.text === this.text && other.title === this.title;
  }
  toDOM(): Node {
    const span = document.createElement('span');
    span.className = this.kind;
    span.textContent = this.text || '\u00a0';
    span.title = this.title;
    return span;
  }
}

const pending = new BlameMarker('·', 'Finding who changed this line…', 'cm-blame-pending');

function markersOf(state: EditorState): RangeSet<BlameMarker> {
  const blame = state.field(blameField);
  const builder = new RangeSetBuilder<BlameMarker>();
  if (!blame) return builder.finish();
  const { doc } = state;
  if (blame.error) {
    builder.add(0, 0, new BlameMarker('No blame', blame.error));
    return builder.finish();
  }
  headLines(doc, state.field(changeMarksField, false) ?? []).forEach((head, i) => {
    if (head === null) return;
    const label = blameLabel(blame.lines, head);
    const marker = label ? new BlameMarker(label.text, label.title) : blame.done ? null : pending;
    const from = doc.line(i + 1).from;
    if (marker) builder.add(from, from, marker);
  });
  return builder.finish();
}

/**
 * The markers, placed anew when the blame or the marks against HEAD change and moved with the
 * text by every other edit.
 */
export const blameMarkersField = StateField.define<RangeSet<BlameMarker>>({
  create: (state) => markersOf(state),
  update: (markers, tr) => {
    const marksMoved =
      !tr.docChanged &&
      tr.startState.field(changeMarksField, false) !== tr.state.field(changeMarksField, false);
    if (marksMoved || tr.effects.some((e) => e.is(setBlame))) return markersOf(tr.state);
    return tr.docChanged ? markers.map(tr.changes) : markers;
  },
});

function blameFollower(path: string) {
  return ViewPlugin.define((view) => {
    const show = (blame: FileBlame | null) => {
      if (view.state.field(blameField) !== blame) view.dispatch({ effects: setBlame.of(blame) });
    };
    // Dispatching while the view is being built is refused: the first state goes in a moment later.
    let destroyed = false;
    queueMicrotask(() => destroyed || show(useBlameStore.getState().blames[path] ?? null));
    const unsubscribe = useBlameStore.subscribe((s, prev) => {
      if (s.blames[path] !== prev.blames[path]) show(s.blames[path] ?? null);
    });
    return {
      destroy() {
        destroyed = true;
        unsubscribe();
      },
    };
  });
}

/** The blame gutter of the file `path`; empty and narrow while its blame is off. */
export function blameGutter(path: string): Extension {
  return [
    blameField,
    blameMarkersField,
    gutter({
      class: 'cm-blame-gutter',
      markers: (view) => view.state.field(blameMarkersField),
    }),
    blameFollower(path),
  ];
}
