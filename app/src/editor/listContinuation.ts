// Enter continues a list item on the next line (also inside line comments), and on an item left
// empty ends or outdents the list, as in other editors. Shift+Enter is a plain new line.

import { EditorSelection, Prec, type EditorState, type Extension } from '@codemirror/state';
import { keymap, type EditorView } from '@codemirror/view';
import { indentUnit } from '@codemirror/language';
import { insertNewlineAndIndent } from '@codemirror/commands';

export interface ListItem {
  indent: string;
  prefix: string;
  marker: string;
  box: string;
  gap: string;
  body: string;
}

const ITEM =
  /^([ \t]*)((?:\/\/+|#+|--|;+|\*)[ \t]+)?([-*+•]|\d+[.)])((?:[ \t]+\[[ xX]\])?)([ \t]*)(.*)$/;

/** The list item a line holds, or null when it is none. */
export function parseListItem(line: string): ListItem | null {
  const m = ITEM.exec(line);
  if (!m) return null;
  const [, indent, prefix = '', marker, box, gap, body] = m;
  if (body && !gap && !box) return null;
  if (!body && !gap && !box) return null;
  return { indent, prefix, marker, box, gap, body };
}

const BLOCK_COMMENT_LOOKBACK = 200;

/** True when a line starting with "*" belongs to a block comment opened by "/*" above it. */
function inBlockComment(state: EditorState, lineNumber: number): boolean {
  const stop = Math.max(1, lineNumber - BLOCK_COMMENT_LOOKBACK);
  for (let n = lineNumber - 1; n >= stop; n--) {
    // The " * " lines of a comment are indented under its "/**": read them without the indent.
    const text = state.doc.line(n).text.trimStart();
    if (text.startsWith('/*')) return true;
    if (!text.startsWith('*')) return false;
  }
  return false;
}

function nextMarker(marker: string): string {
  const m = /^(\d+)([.)])$/.exec(marker);
  return m ? `${Number(m[1]) + 1}${m[2]}` : marker;
}

/** The indentation one level out. */
export function outdent(indent: string, unit: string): string {
  if (unit && indent.endsWith(unit)) return indent.slice(0, indent.length - unit.length);
  // Otherwise one tab, or one character: both are the last character.
  return indent.slice(0, -1);
}

export function continueList(view: EditorView): boolean {
  const { state } = view;
  const sel = state.selection;
  if (sel.ranges.length !== 1 || !sel.main.empty) return false;
  const pos = sel.main.head;
  const line = state.doc.lineAt(pos);
  const item = parseListItem(line.text);
  if (!item) return false;
  if (item.marker === '*' && !item.prefix && inBlockComment(state, line.number)) return false;
  const offset = pos - line.from;
  if (offset <= item.indent.length) return false;

  const head = item.indent.length + item.prefix.length + item.marker.length + item.box.length;
  if (!item.body && offset >= head) {
    const text = item.indent
      ? `${outdent(item.indent, state.facet(indentUnit))}${item.prefix}${item.marker}${item.box}${item.gap}`
      : item.prefix.replace(/[ \t]+$/, '');
    view.dispatch({
      changes: { from: line.from, to: line.to, insert: text },
      selection: EditorSelection.cursor(line.from + text.length),
      userEvent: 'input',
      scrollIntoView: true,
    });
    return true;
  }

  const box = item.box ? item.box.replace(/\[[ xX]\]$/, '[ ]') : '';
  const insert = `${state.lineBreak}${item.indent}${item.prefix}${nextMarker(item.marker)}${box}${item.gap || ' '}`;
  view.dispatch({
    changes: { from: pos, insert },
    selection: EditorSelection.cursor(pos + insert.length),
    userEvent: 'input',
    scrollIntoView: true,
  });
  return true;
}

export function listContinuation(): Extension {
  return Prec.highest(
    keymap.of([
      { key: 'Enter', run: continueList },
      { key: 'Shift-Enter', run: insertNewlineAndIndent },
    ]),
  );
}
