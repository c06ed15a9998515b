// The editor side of the language servers for one document: completion, hover, F12 (go to
// definition), Shift+F12 (the references panel), F2 (rename, applied to open and closed files)
// and the diagnostics markers from the problems store.

import {
  pickedCompletion,
  type Completion,
  type CompletionContext,
  type CompletionResult,
} from '@codemirror/autocomplete';
import { setDiagnostics, type Diagnostic } from '@codemirror/lint';
import { EditorState, StateEffect, StateField, type Extension } from '@codemirror/state';
import {
  EditorView,
  ViewPlugin,
  hoverTooltip,
  keymap,
  showTooltip,
  type Tooltip,
} from '@codemirror/view';
import { fs } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { logEvent, logFailure } from '../ipc/devlog';
import { lsp } from '../ipc/lsp';
import { useProblemsStore, type Problem } from '../problems/problemsStore';
import { storedText, useEditorStore } from '../stores/editorStore';
import {
  applyTextEdits,
  completionOptions,
  hoverText,
  locations,
  workspaceEditFiles,
  type CompletionOption,
  type FileEdits,
  type Location,
  type TextEdit,
} from './lspFeatures';
import { useReferencesStore } from './referencesStore';
import { applyEdits, offsetOf } from './viewEdits';

function positionAt(state: EditorState, pos: number) {
  const line = state.doc.lineAt(pos);
  return { line: line.number - 1, character: pos - line.from };
}

/** Goes to a location: in this view when it is this file, else opens the file at its line. */
function goTo(view: EditorView, path: string, target: Location): void {
  if (target.path === path) {
    const at = offsetOf(view.state, { line: target.line, character: target.character });
    view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
    view.focus();
    return;
  }
  const store = useEditorStore.getState();
  store.requestOpen(target.path);
  store.goToLine(target.line + 1, target.path);
}

// ---- completion ----

// Identifier characters, in every server language.
const WORD_BEFORE = /[\w$]*/;

/** Puts an option's text where its server asked, stretched over whatever was typed since. */
function applyAt(option: CompletionOption & { range: TextEdit['range'] }) {
  return (view: EditorView, completion: Completion, _from: number, to: number) => {
    const from = offsetOf(view.state, option.range.start);
    const end = Math.max(offsetOf(view.state, option.range.end), to);
    view.dispatch({
      changes: { from, to: end, insert: option.apply },
      selection: { anchor: from + option.apply.length },
      userEvent: 'input.complete',
      annotations: pickedCompletion.of(completion),
    });
  };
}

function toCompletion(option: CompletionOption): Completion {
  const { range, apply, ...shown } = option;
  return { ...shown, apply: range ? applyAt({ ...option, range }) : apply };
}

/**
 * The completion source of `path`: it asks the server when completion was asked for, after an
 * identifier character, or right after a "." (where members are offered), and replaces the
 * identifier before the cursor.
 */
export function completionSource(path: string) {
  return async (context: CompletionContext): Promise<CompletionResult | null> => {
    const word = context.matchBefore(WORD_BEFORE);
    const from = word ? word.from : context.pos;
    if (!context.explicit && from === context.pos) {
      const before = context.state.sliceDoc(Math.max(0, context.pos - 1), context.pos);
      if (before !== '.') return null;
    }
    const p = positionAt(context.state, context.pos);
    const items = await lsp.complete(path, p.line, p.character).catch(() => []);
    if (context.aborted) return null;
    const options = completionOptions(items).map(toCompletion);
    if (!options.length) return null;
    return { from, options, validFor: /^[\w$]*$/ };
  };
}

// ---- hover ----

const FENCE = /```[^\n]*\n?([\s\S]*?)\n?```/g;

/** The hover text as a tooltip: escaped text with breaks, each fenced block a preformatted one. */
export function hoverDom(text: string): HTMLElement {
  const dom = document.createElement('div');
  dom.className = 'lsp-hover';
  const addText = (part: string) => {
    part.split('\n').forEach((line, i) => {
      if (i > 0) dom.appendChild(document.createElement('br'));
      if (line) dom.appendChild(document.createTextNode(line));
    });
  };
  let at = 0;
  for (const m of text.matchAll(FENCE)) {
    // The line break on either side of a block is the block's own.
    addText(text.slice(at, m.index).replace(/\n$/, ''));
    const code = document.createElement('pre');
    code.className = 'lsp-hover-code';
    code.textContent = m[1];
    dom.appendChild(code);
    at = m.index + m[0].length;
    if (text[at] === '\n') at += 1;
  }
  addText(text.slice(at));
  return dom;
}

// ---- rename ----

const showRename = StateEffect.define<number | null>();

/** How a rename reaches the document the editor shows: undoable edits, then a save. */
export interface ShownRename {
  apply(edits: readonly TextEdit[]): void;
  save(): Promise<void>;
}

/**
 * Applies a rename's edits: those of `path` to the editor showing it, which then saves it; other
 * open files from their current text, written and reloaded; closed files read, changed and
 * written. A file that fails is left as it was and the others still change.
 */
export async function applyRename(
  path: string,
  files: readonly FileEdits[],
  shown: ShownRename,
): Promise<void> {
  for (const { path: file, edits } of files) {
    try {
      if (file === path) {
        shown.apply(edits);
        await shown.save();
        continue;
      }
      // An open file is changed from its buffer, which is what the server renamed in; reading
      // the disk would lose its unsaved edits on the reload.
      const store = useEditorStore.getState();
      const open = store.isOpenInAnyPane(file);
      const before = open ? storedText(store, file) : await fs.read(file);
      const after = applyTextEdits(before, edits);
      await fs.write(file, after);
      if (open) useEditorStore.getState().triggerReload(file, after);
    } catch (e) {
      logEvent('lsp', 'warn', `rename skipped ${file}: ${errorText(e)}`);
    }
  }
}

function rename(view: EditorView, path: string, at: number, newName: string): void {
  const p = positionAt(view.state, at);
  lsp.rename(path, p.line, p.character, newName).then(
    (edit) =>
      applyRename(path, workspaceEditFiles(edit), {
        apply: (edits) => applyEdits(view, edits),
        save: () => useEditorStore.getState().save(path, view.state.doc.toString()),
      }),
    // A server that cannot rename changes nothing.
    () => undefined,
  );
}

function renamePopover(path: string, at: number): Tooltip {
  return {
    pos: at,
    above: false,
    create: (view) => {
      const dom = document.createElement('form');
      dom.className = 'lsp-rename';
      const title = document.createElement('div');
      title.className = 'lsp-rename-title';
      title.textContent = 'Rename symbol';
      const word = view.state.wordAt(at);
      const current = word ? view.state.sliceDoc(word.from, word.to) : '';
      const input = document.createElement('input');
      input.value = current;
      input.setAttribute('aria-label', 'New name');
      const hint = document.createElement('div');
      hint.className = 'lsp-rename-hint';
      hint.textContent = 'Enter to rename · Esc to cancel';
      dom.append(title, input, hint);
      const close = () => {
        if (view.state.field(renameAt, false) == null) return;
        view.dispatch({ effects: showRename.of(null) });
      };
      input.onkeydown = (e) => {
        if (e.key !== 'Escape') return;
        e.preventDefault();
        close();
        view.focus();
      };
      input.onblur = close;
      dom.onsubmit = (e) => {
        e.preventDefault();
        const newName = input.value.trim();
        close();
        view.focus();
        if (newName && newName !== current) rename(view, path, at, newName);
      };
      return {
        dom,
        mount: () => {
          input.focus();
          input.select();
        },
      };
    },
  };
}

/** Where the rename popover stands, or null while it is closed; one field for every document. */
const renameAt = StateField.define<number | null>({
  create: () => null,
  update(value, tr) {
    if (value !== null && tr.docChanged) value = tr.changes.mapPos(value);
    for (const e of tr.effects) if (e.is(showRename)) value = e.value;
    return value;
  },
});

function renamePopoverOf(path: string) {
  return showTooltip.compute([renameAt], (state) => {
    const at = state.field(renameAt);
    return at === null ? null : renamePopover(path, at);
  });
}

// ---- markers ----

// A place past the last line is the end of the text (the server saw a longer one).
const placeIn = (state: EditorState, line: number, col: number) =>
  line > state.doc.lines
    ? state.doc.length
    : offsetOf(state, { line: line - 1, character: col - 1 });

/** Markers for the problems of the shown document, each over its range kept inside the text. */
export function markersOf(state: EditorState, problems: readonly Problem[]): Diagnostic[] {
  const out: Diagnostic[] = [];
  for (const p of problems) {
    const from = placeIn(state, p.line, p.col);
    const to = placeIn(state, p.endLine, p.endCol);
    if (from > to) continue;
    out.push({
      from,
      to,
      severity: p.severity === 1 ? 'error' : p.severity === 2 ? 'warning' : 'info',
      message: p.message,
      source: p.source || undefined,
    });
  }
  return out;
}

function problemsFor(path: string): Problem[] {
  // Servers send encoded URIs; the store decodes them, so the path is what matches.
  const out: Problem[] = [];
  for (const list of Object.values(useProblemsStore.getState().diagsByUri)) {
    for (const p of list) if (p.path === path) out.push(p);
  }
  return out;
}

function markers(path: string) {
  return ViewPlugin.fromClass(
    class {
      private readonly unsubscribe: () => void;
      private gone = false;
      constructor(view: EditorView) {
        const show = () => {
          // The view may have moved to another document (or closed) before the microtask ran.
          if (this.gone) return;
          view.dispatch(setDiagnostics(view.state, markersOf(view.state, problemsFor(path))));
        };
        // Not inside the view's own update.
        queueMicrotask(show);
        this.unsubscribe = useProblemsStore.subscribe((s, prev) => {
          if (s.diagsByUri !== prev.diagsByUri) show();
        });
      }
      destroy() {
        this.gone = true;
        this.unsubscribe();
      }
    },
  );
}

// ---- the whole ----

export function lspExtensions(path: string): Extension[] {
  const hover = hoverTooltip(async (view, pos) => {
    const p = positionAt(view.state, pos);
    const text = hoverText(await lsp.hover(path, p.line, p.character).catch(() => null));
    if (!text) return null;
    return { pos, above: true, create: () => ({ dom: hoverDom(text) }) };
  });
  const definition = (view: EditorView) => {
    const p = positionAt(view.state, view.state.selection.main.head);
    lsp
      .gotoDefinition(path, p.line, p.character)
      .then((result) => {
        const [first] = locations(result);
        if (first) goTo(view, path, first);
      })
      .catch(logFailure('lsp', 'go to the definition'));
    return true;
  };
  const references = (view: EditorView) => {
    const p = positionAt(view.state, view.state.selection.main.head);
    void useReferencesStore.getState().find(path, p.line, p.character);
    return true;
  };
  const startRename = (view: EditorView) => {
    view.dispatch({ effects: showRename.of(view.state.selection.main.head) });
    return true;
  };
  return [
    EditorState.languageData.of(() => [{ autocomplete: completionSource(path) }]),
    hover,
    renameAt,
    renamePopoverOf(path),
    markers(path),
    keymap.of([
      { key: 'F12', preventDefault: true, run: definition },
      { key: 'Shift-F12', preventDefault: true, run: references },
      { key: 'F2', preventDefault: true, run: startRename },
    ]),
  ];
}
