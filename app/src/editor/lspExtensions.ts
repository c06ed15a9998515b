// The editor side of the language servers for one document: completion, hover, F12 (go to
// definition), Shift+F12 (the references panel), F2 (rename, applied to open and closed files)
// and the diagnostics markers from the problems store.

import type { CompletionContext, CompletionResult } from '@codemirror/autocomplete';
import { setDiagnostics, type Diagnostic } from '@codemirror/lint';
import { EditorState, StateEffect, StateField, type Extension } from '@codemirror/state';
import {
  EditorView,
  ViewPlugin,
  hoverTooltip,
  keymap,
  showPanel,
  type Panel,
} from '@codemirror/view';
import { fs } from '../ipc/commands';
import { logFailure } from '../ipc/devlog';
import { lsp } from '../ipc/lsp';
import { useProblemsStore, type Problem } from '../problems/problemsStore';
import { storedText, useEditorStore } from '../stores/editorStore';
import {
  applyTextEdits,
  completionOptions,
  hoverText,
  locations,
  referenceGroups,
  workspaceEditFiles,
  type FileEdits,
  type Location,
  type ReferenceGroup,
  type TextEdit,
} from './lspFeatures';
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

// ---- references panel ----

const showReferences = StateEffect.define<ReferenceGroup[] | null>();

function referencesPanel(path: string, groups: ReferenceGroup[]) {
  return (view: EditorView): Panel => {
    const dom = document.createElement('div');
    dom.className = 'lsp-references';
    const head = document.createElement('div');
    head.className = 'lsp-references-head';
    const count = groups.reduce((n, g) => n + g.locations.length, 0);
    head.textContent = `${count} reference${count === 1 ? '' : 's'} in ${groups.length} file${groups.length === 1 ? '' : 's'}`;
    const close = document.createElement('button');
    close.textContent = '×';
    close.title = 'Close (Escape)';
    close.onclick = () => view.dispatch({ effects: showReferences.of(null) });
    head.appendChild(close);
    dom.appendChild(head);
    for (const group of groups) {
      const file = document.createElement('div');
      file.className = 'lsp-references-file';
      file.textContent = `${group.path} (${group.locations.length})`;
      dom.appendChild(file);
      for (const l of group.locations) {
        const row = document.createElement('button');
        row.className = 'lsp-references-row';
        row.textContent = `${l.line + 1}:${l.character + 1}`;
        row.onclick = () => goTo(view, path, l);
        dom.appendChild(row);
      }
    }
    return { dom, top: false };
  };
}

function referencesField(path: string) {
  return StateField.define<ReferenceGroup[] | null>({
    create: () => null,
    update(value, tr) {
      for (const e of tr.effects) if (e.is(showReferences)) value = e.value;
      return value;
    },
    provide: (f) => showPanel.from(f, (groups) => (groups ? referencesPanel(path, groups) : null)),
  });
}

// ---- rename ----

const showRename = StateEffect.define<number | null>();

/**
 * Applies a rename's edits: those of `path` through `applyHere` (the editor showing it, so they
 * can be undone), other open files from their current text, written and reloaded, and closed
 * files read, changed and written.
 */
export async function applyRename(
  path: string,
  files: readonly FileEdits[],
  applyHere: (edits: readonly TextEdit[]) => void,
): Promise<void> {
  for (const { path: file, edits } of files) {
    if (file === path) {
      applyHere(edits);
      continue;
    }
    const store = useEditorStore.getState();
    const open = store.isOpenInAnyPane(file);
    const before = open ? storedText(store, file) : await fs.read(file);
    const after = applyTextEdits(before, edits);
    await fs.write(file, after);
    if (open) useEditorStore.getState().triggerReload(file, after);
  }
}

function renamePanel(path: string, at: number) {
  return (view: EditorView): Panel => {
    const dom = document.createElement('form');
    dom.className = 'lsp-rename';
    const word = view.state.wordAt(at);
    const input = document.createElement('input');
    input.value = word ? view.state.sliceDoc(word.from, word.to) : '';
    input.setAttribute('aria-label', 'New name');
    dom.append('Rename to ', input);
    const done = () => {
      view.dispatch({ effects: showRename.of(null) });
      view.focus();
    };
    input.onkeydown = (e) => {
      if (e.key === 'Escape') done();
    };
    dom.onsubmit = (e) => {
      e.preventDefault();
      const newName = input.value.trim();
      done();
      if (!newName) return;
      const p = positionAt(view.state, at);
      lsp
        .rename(path, p.line, p.character, newName)
        .then((edit) =>
          applyRename(path, workspaceEditFiles(edit), (edits) => applyEdits(view, edits)),
        )
        .catch(logFailure('lsp', 'rename'));
    };
    return {
      dom,
      top: true,
      mount: () => {
        input.focus();
        input.select();
      },
    };
  };
}

function renameField(path: string) {
  return StateField.define<number | null>({
    create: () => null,
    update(value, tr) {
      for (const e of tr.effects) if (e.is(showRename)) value = e.value;
      return value;
    },
    provide: (f) => showPanel.from(f, (at) => (at === null ? null : renamePanel(path, at))),
  });
}

// ---- markers ----

function markersOf(state: EditorState, problems: readonly Problem[]): Diagnostic[] {
  return problems.map((p) => {
    const from = offsetOf(state, { line: p.line - 1, character: p.col - 1 });
    const line = state.doc.lineAt(from);
    return {
      from,
      to: Math.max(from, Math.min(from + 1, line.to)),
      severity: p.severity === 1 ? 'error' : p.severity === 2 ? 'warning' : 'info',
      message: p.message,
      source: p.source || undefined,
    };
  });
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
  const complete = async (context: CompletionContext): Promise<CompletionResult | null> => {
    const word = context.matchBefore(/[\w$]*/);
    if (!context.explicit && (!word || word.from === word.to)) {
      const before = context.state.sliceDoc(Math.max(0, context.pos - 1), context.pos);
      if (before !== '.') return null;
    }
    const p = positionAt(context.state, context.pos);
    const items = await lsp.complete(path, p.line, p.character).catch(() => []);
    if (context.aborted) return null;
    const options = completionOptions(items);
    if (!options.length) return null;
    return { from: word ? word.from : context.pos, options, validFor: /^[\w$]*$/ };
  };
  const hover = hoverTooltip(async (view, pos) => {
    const p = positionAt(view.state, pos);
    const text = hoverText(await lsp.hover(path, p.line, p.character).catch(() => null));
    if (!text) return null;
    return {
      pos,
      create: () => {
        const dom = document.createElement('div');
        dom.className = 'lsp-hover';
        dom.textContent = text;
        return { dom };
      },
    };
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
    lsp
      .references(path, p.line, p.character)
      .then((result) => {
        const groups = referenceGroups(locations(result));
        view.dispatch({ effects: showReferences.of(groups.length ? groups : null) });
      })
      .catch(logFailure('lsp', 'find the references'));
    return true;
  };
  const rename = (view: EditorView) => {
    view.dispatch({ effects: showRename.of(view.state.selection.main.head) });
    return true;
  };
  const referencesOpen = referencesField(path);
  return [
    EditorState.languageData.of(() => [{ autocomplete: complete }]),
    hover,
    referencesOpen,
    renameField(path),
    markers(path),
    keymap.of([
      { key: 'F12', preventDefault: true, run: definition },
      { key: 'Shift-F12', preventDefault: true, run: references },
      { key: 'F2', preventDefault: true, run: rename },
      {
        key: 'Escape',
        run: (view) => {
          const open = view.state.field(referencesOpen, false);
          if (!open) return false;
          view.dispatch({ effects: showReferences.of(null) });
          return true;
        },
      },
    ]),
  ];
}
