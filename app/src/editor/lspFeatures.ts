// What the language servers answer, turned into what the editor shows and does: completion
// options, hover text, locations and their groups, and the files a rename changes. Pure functions;
// the editor glue is in lspExtensions.ts.

import { uriToPath } from '../problems/uri';

export interface Position {
  line: number;
  character: number;
}

export interface TextEdit {
  range: { start: Position; end: Position };
  newText: string;
}

export interface Location {
  path: string;
  line: number;
  character: number;
}

export interface CompletionOption {
  label: string;
  type: string;
  detail?: string;
  info?: string;
  apply: string;
  /** Where the server asked for `apply` to go, when it said (a text edit's range). */
  range?: TextEdit['range'];
}

// The editor's option type for each completion item kind the servers send; any other is text.
const COMPLETION_TYPES: Record<number, string> = {
  1: 'text',
  2: 'method',
  3: 'function',
  4: 'class',
  5: 'field',
  6: 'variable',
  7: 'class',
  9: 'namespace',
  10: 'property',
  12: 'keyword',
  14: 'keyword',
  21: 'constant',
};

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => !!v && typeof v === 'object' && !Array.isArray(v);

function markupText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (isObject(value) && typeof value.value === 'string') {
    // A MarkedString with a language is a code block.
    return typeof value.language === 'string' && value.language
      ? '```' + value.language + '\n' + value.value + '\n```'
      : value.value;
  }
  return '';
}

/** A hover answer's text (Markdown kept as written), or null when it says nothing. */
export function hoverText(result: unknown): string | null {
  if (!isObject(result)) return null;
  const contents = result.contents;
  const parts = Array.isArray(contents) ? contents.map(markupText) : [markupText(contents)];
  const text = parts.filter((p) => p.trim()).join('\n\n');
  return text.trim() ? text : null;
}

const isRange = (v: unknown): v is TextEdit['range'] =>
  isObject(v) && isObject(v.start) && isObject(v.end);

/** Completion items (a list or a CompletionList's items) as the editor's options. */
export function completionOptions(items: readonly unknown[]): CompletionOption[] {
  const out: CompletionOption[] = [];
  for (const item of items) {
    if (!isObject(item) || typeof item.label !== 'string') continue;
    const edit =
      isObject(item.textEdit) && typeof item.textEdit.newText === 'string' ? item.textEdit : null;
    const apply = edit
      ? (edit.newText as string)
      : typeof item.insertText === 'string'
        ? item.insertText
        : item.label;
    const kind = typeof item.kind === 'number' ? COMPLETION_TYPES[item.kind] : undefined;
    const option: CompletionOption = { label: item.label, type: kind ?? 'text', apply };
    // A plain edit has a range; one that may insert or replace has both, and inserting keeps what
    // follows the cursor.
    const range = edit ? (isRange(edit.range) ? edit.range : edit.insert) : undefined;
    if (isRange(range)) option.range = range;
    if (typeof item.detail === 'string' && item.detail) option.detail = item.detail;
    const info = markupText(item.documentation);
    if (info) option.info = info;
    out.push(option);
  }
  return out;
}

function locationOf(value: unknown): Location | null {
  if (!isObject(value)) return null;
  // A Location has uri and range; a LocationLink targetUri and targetSelectionRange.
  const uri = typeof value.uri === 'string' ? value.uri : value.targetUri;
  const range = (value.range ?? value.targetSelectionRange ?? value.targetRange) as
    | { start?: Position }
    | undefined;
  if (typeof uri !== 'string' || !range?.start) return null;
  return {
    path: uriToPath(uri),
    line: Number(range.start.line) || 0,
    character: Number(range.start.character) || 0,
  };
}

/** Every location of a definition or references answer (one, a list, or links). */
export function locations(result: unknown): Location[] {
  const list = Array.isArray(result) ? result : result ? [result] : [];
  return list.map(locationOf).filter((l): l is Location => l !== null);
}

export interface ReferenceGroup {
  path: string;
  locations: Location[];
}

/** References grouped by file, files and each file's references in the order the server gave. */
export function referenceGroups(found: readonly Location[]): ReferenceGroup[] {
  const byPath = new Map<string, Location[]>();
  for (const l of found) {
    const list = byPath.get(l.path);
    if (list) list.push(l);
    else byPath.set(l.path, [l]);
  }
  return [...byPath].map(([path, locations]) => ({ path, locations }));
}

function textEdits(value: unknown): TextEdit[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (e): e is TextEdit => isObject(e) && isObject(e.range) && typeof e.newText === 'string',
  );
}

export interface FileEdits {
  path: string;
  edits: TextEdit[];
}

/**
 * The files a workspace edit changes, with their edits: from `changes` when the server sent them,
 * else from the text document edits of `documentChanges` (creating, renaming and deleting files
 * is not applied).
 */
export function workspaceEditFiles(edit: unknown): FileEdits[] {
  if (!isObject(edit)) return [];
  const out = new Map<string, TextEdit[]>();
  const add = (uri: unknown, edits: TextEdit[]) => {
    if (typeof uri !== 'string' || edits.length === 0) return;
    const path = uriToPath(uri);
    out.set(path, [...(out.get(path) ?? []), ...edits]);
  };
  if (isObject(edit.changes)) {
    for (const [uri, edits] of Object.entries(edit.changes)) add(uri, textEdits(edits));
  } else if (Array.isArray(edit.documentChanges)) {
    for (const change of edit.documentChanges) {
      if (!isObject(change) || !isObject(change.textDocument)) continue;
      add(change.textDocument.uri, textEdits(change.edits));
    }
  }
  return [...out].map(([path, edits]) => ({ path, edits }));
}

function offsetIn(lineStarts: number[], text: string, p: Position): number {
  const line = Math.min(Math.max(p.line, 0), lineStarts.length - 1);
  const start = lineStarts[line];
  const end = line + 1 < lineStarts.length ? lineStarts[line + 1] - 1 : text.length;
  return Math.min(start + Math.max(0, p.character), end);
}

/** `text` with `edits` applied (positions in UTF-16 units of the text before any edit). */
export function applyTextEdits(text: string, edits: readonly TextEdit[]): string {
  const lineStarts = [0];
  for (let i = 0; i < text.length; i++) if (text[i] === '\n') lineStarts.push(i + 1);
  const spans = edits
    .map((e) => ({
      from: offsetIn(lineStarts, text, e.range.start),
      to: offsetIn(lineStarts, text, e.range.end),
      insert: e.newText,
    }))
    .sort((a, b) => b.from - a.from || b.to - a.to);
  let out = text;
  for (const s of spans) out = out.slice(0, s.from) + s.insert + out.slice(s.to);
  return out;
}
