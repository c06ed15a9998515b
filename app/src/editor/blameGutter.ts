// The blame gutter: left of the line numbers while blame is on for the tab, each change's first
// line shows its day and author, and every line's tooltip the commit and its summary. Lines not
// found yet show a dot until the program has them.

import { StateEffect, StateField, type Extension } from '@codemirror/state';
import { GutterMarker, ViewPlugin, gutter } from '@codemirror/view';
import { blameLabel, useBlameStore, type FileBlame } from './blameStore';
import './blameGutter.css';

const setBlame = StateEffect.define<FileBlame | null>();

const blameField = StateField.define<FileBlame | null>({
  create: () => null,
  update: (value, tr) => {
    for (const e of tr.effects) if (e.is(setBlame)) value = e.value;
    return value;
  },
});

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
    gutter({
      class: 'cm-blame-gutter',
      lineMarker(view, line) {
        const blame = view.state.field(blameField);
        if (!blame) return null;
        const number = view.state.doc.lineAt(line.from).number;
        if (blame.error) return number === 1 ? new BlameMarker('No blame', blame.error) : null;
        const label = blameLabel(blame.lines, number);
        if (label) return new BlameMarker(label.text, label.title);
        return blame.done ? null : pending;
      },
      lineMarkerChange: (update) =>
        update.startState.field(blameField) !== update.state.field(blameField),
    }),
    blameFollower(path),
  ];
}
