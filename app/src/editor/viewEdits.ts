// Language-server positions and text edits against a CodeMirror document: the formatter's edits on
// save, a rename's edits of the shown file, and every jump to a server's location.

import type { EditorState } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';

interface TextEdit {
  range: { start: { line: number; character: number }; end: { line: number; character: number } };
  newText: string;
}

/** The offset of an LSP position (zero-based line and character), kept inside the document. */
export function offsetOf(state: EditorState, pos: { line: number; character: number }): number {
  const lineNo = Math.min(Math.max(pos.line + 1, 1), state.doc.lines);
  const line = state.doc.line(lineNo);
  return Math.min(line.from + Math.max(0, pos.character), line.to);
}

/** Applies a server's text edits (malformed ones skipped) as one change of the view. */
export function applyEdits(view: EditorView, edits: readonly unknown[]): void {
  const changes = (edits as TextEdit[])
    .filter((e) => e && e.range && typeof e.newText === 'string')
    .map((e) => ({
      from: offsetOf(view.state, e.range.start),
      to: offsetOf(view.state, e.range.end),
      insert: e.newText,
    }))
    .sort((a, b) => a.from - b.from);
  if (changes.length > 0) view.dispatch({ changes });
}
