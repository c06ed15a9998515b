// The code editor of one pane. One editor view per pane; one editor state per open path, so each
// file keeps its cursor and undo history across tab switches. It shows the active tab, reloads
// and adopts buffers and goes to lines on the store's request, and draws an agent's proposed
// change over the file. What an edit means beyond the view (dirty state, saving, auto-save, the
// language server) it reports to the editor store, whose documentSync.ts keeps it all in step.

import { useEffect, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import {
  Compartment,
  EditorSelection,
  EditorState,
  StateEffect,
  StateField,
  type Extension,
} from '@codemirror/state';
import {
  Decoration,
  EditorView,
  keymap,
  WidgetType,
  highlightWhitespace,
  type DecorationSet,
} from '@codemirror/view';
import { historyField, indentLess, indentMore } from '@codemirror/commands';
import { HighlightStyle, indentUnit, syntaxHighlighting } from '@codemirror/language';
import { lintGutter } from '@codemirror/lint';
import { oneDark } from '@codemirror/theme-one-dark';
import { tags as t } from '@lezer/highlight';
import { fs } from '../ipc/commands';
import { logFailure } from '../ipc/devlog';
import { resolveTheme } from '../settings/theme';
import { useSettingsStore } from '../settings/settingsStore';
import type { Settings } from '../settings/settingsRecord';
import { isScratchPath, useEditorStore, type PaneId } from '../stores/editorStore';
import { blameGutter } from './blameGutter';
import { changeGutter } from './changeGutter';
import { languageMode } from './languages';
import { lspExtensions } from './lspExtensions';
import { applyEdits } from './viewEdits';
import { serverLanguage } from './serverLanguages';
import { proposalMarks } from './lineDiff';
import { useProposalStore, type Proposal } from './proposalStore';
import { savePane } from './saveAs';
import { registerPaneView } from './views';
import { editorSetup } from './editorSetup';
import { findPanel } from './findPanel';
import { listContinuation } from './listContinuation';
import { errorText } from '../ipc/bridge';

const FONT_MIN = 8;
const FONT_MAX = 32;

const lightHighlight = HighlightStyle.define([
  { tag: t.keyword, color: '#0000ff' },
  { tag: [t.name, t.propertyName, t.variableName], color: '#001080' },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: '#795e26' },
  { tag: [t.constant(t.name), t.standard(t.name)], color: '#0070c1' },
  { tag: [t.typeName, t.className, t.number], color: '#267f99' },
  { tag: [t.operator, t.escape, t.regexp, t.link], color: '#a31515' },
  { tag: t.comment, color: '#008000', fontStyle: 'italic' },
  { tag: t.heading, color: '#800000', fontWeight: 'bold' },
  { tag: [t.atom, t.bool], color: '#0000ff' },
  { tag: t.string, color: '#a31515' },
  { tag: t.invalid, color: '#cd3131' },
]);

const lightSyntax: Extension = [
  EditorView.theme(
    {
      '&': { backgroundColor: '#ffffff', color: '#1f1f1f' },
      '.cm-cursor': { borderLeftColor: '#000000' },
      '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': {
        backgroundColor: '#add6ff',
      },
      '.cm-searchMatch': { backgroundColor: '#ffe08a' },
      '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: '#ffb545' },
    },
    { dark: false },
  ),
  syntaxHighlighting(lightHighlight),
];

function baseTheme(s: Look, dark: boolean): Extension {
  const c = dark
    ? {
        bg: '#1e1e1e',
        cursor: '#aeafad',
        gutter: '#333333',
        num: '#666666',
        active: '#2a2a2a',
        sel: '#264f78',
      }
    : {
        bg: '#ffffff',
        cursor: '#000000',
        gutter: '#e5e5e5',
        num: '#8a8a8a',
        active: '#f0f0f0',
        sel: '#add6ff',
      };
  return EditorView.theme(
    {
      '&': { height: '100%', fontSize: `${s.fontSize}px`, backgroundColor: c.bg },
      '.cm-scroller': { fontFamily: s.fontFamily, lineHeight: '1.55' },
      '.cm-content': { padding: '8px 0 48px' },
      '.cm-cursor': { borderLeftColor: c.cursor },
      '.cm-gutters': { backgroundColor: c.bg, borderRight: `1px solid ${c.gutter}`, color: c.num },
      '.cm-lineNumbers .cm-gutterElement': { minWidth: '40px' },
      '.cm-activeLine': { backgroundColor: c.active },
      '.cm-activeLineGutter': { backgroundColor: c.active },
      '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': { backgroundColor: c.sel },
    },
    { dark },
  );
}

/** The settings the editor's look is made of; a change of any of them restyles every document. */
type Look = Pick<
  Settings,
  'fontSize' | 'fontFamily' | 'tabSize' | 'insertSpaces' | 'wordWrap' | 'renderWhitespace' | 'theme'
>;

const lookOf = (s: Settings): Look => ({
  fontSize: s.fontSize,
  fontFamily: s.fontFamily,
  tabSize: s.tabSize,
  insertSpaces: s.insertSpaces,
  wordWrap: s.wordWrap,
  renderWhitespace: s.renderWhitespace,
  theme: s.theme,
});

interface Slots {
  syntax: Compartment;
  base: Compartment;
  indent: Compartment;
  wrap: Compartment;
  whitespace: Compartment;
}

function slotValues(s: Look): [keyof Slots, Extension][] {
  const dark = resolveTheme(s.theme) === 'dark';
  return [
    ['syntax', dark ? oneDark : lightSyntax],
    ['base', baseTheme(s, dark)],
    [
      'indent',
      [
        EditorState.tabSize.of(s.tabSize),
        indentUnit.of(s.insertSpaces ? ' '.repeat(s.tabSize) : '\t'),
      ],
    ],
    ['wrap', s.wordWrap ? EditorView.lineWrapping : []],
    ['whitespace', s.renderWhitespace ? highlightWhitespace() : []],
  ];
}

// ---- the agent's proposal, drawn over the document ----

const setProposalMarks = StateEffect.define<DecorationSet>();

const proposalField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update: (value, tr) => {
    for (const e of tr.effects) if (e.is(setProposalMarks)) return e.value;
    return tr.docChanged ? Decoration.none : value;
  },
  provide: (f) => EditorView.decorations.from(f),
});

class AddedLines extends WidgetType {
  constructor(
    readonly lines: string[],
    readonly tagged: boolean,
  ) {
    super();
  }
  eq(other: AddedLines) {
    return other.lines.join('\n') === this.lines.join('\n') && other.tagged === this.tagged;
  }
  toDOM() {
    const box = document.createElement('div');
    box.className = 'cm-proposed-block';
    if (this.tagged) {
      const tag = document.createElement('div');
      tag.className = 'cm-proposed-tag';
      tag.textContent = 'proposed by the agent';
      box.appendChild(tag);
    }
    for (const line of this.lines) {
      const row = document.createElement('div');
      row.className = 'cm-proposed-line';
      row.textContent = `+ ${line}`;
      box.appendChild(row);
    }
    return box;
  }
}

function proposalDecorations(
  state: EditorState,
  proposal: Proposal,
): { set: DecorationSet; firstLine: number | null } {
  const marks = proposalMarks(proposal.oldText, proposal.newText);
  const ranges = [];
  const deletedLine = Decoration.line({ class: 'cm-proposed-deleted' });
  for (const n of marks.deleted) ranges.push(deletedLine.range(state.doc.line(n).from));
  marks.added.forEach((group, i) => {
    const widget = new AddedLines(group.lines, i === 0);
    if (group.after === 0)
      ranges.push(Decoration.widget({ widget, block: true, side: -1 }).range(0));
    else
      ranges.push(
        Decoration.widget({ widget, block: true, side: 1 }).range(state.doc.line(group.after).to),
      );
  });
  const firstChanged = Math.min(
    marks.deleted[0] ?? Infinity,
    (marks.added[0]?.after ?? Infinity) + 1,
  );
  return {
    set: Decoration.set(ranges, true),
    firstLine: Number.isFinite(firstChanged) ? firstChanged : null,
  };
}

function ProposalBar({ proposal, stale }: { proposal: Proposal; stale: boolean }) {
  const marks = proposalMarks(proposal.oldText, proposal.newText);
  return (
    <div className="proposal-bar" role="status">
      <strong>Agent proposes a change</strong>
      <span className="added">+{marks.addedCount}</span>
      <span className="deleted">−{marks.deletedCount}</span>
      <span className="proposal-reason">
        {stale
          ? 'This buffer differs from what the agent read — review the diff in the panel.'
          : proposal.reason}
      </span>
      <button className="primary-button" onClick={() => proposal.accept()}>
        Apply
      </button>
      <button className="secondary-button" onClick={() => proposal.reject()}>
        Reject
      </button>
    </div>
  );
}

// ---- one pane's editor ----

/**
 * The view of a pane and the kept state of every document it has shown. The component makes one
 * for its lifetime and hands it what the stores ask for; everything it calls reads its fields, so
 * the component's effects depend on nothing else.
 */
class PaneEditor {
  private view: EditorView | null = null;
  private readonly states = new Map<string, EditorState>();
  /** The path the view shows, null for the empty document. */
  private shown: string | null = null;
  /** Set while the view swaps documents: that is no edit of the user's. */
  private swapping = false;
  private readonly slots: Slots = {
    syntax: new Compartment(),
    base: new Compartment(),
    indent: new Compartment(),
    wrap: new Compartment(),
    whitespace: new Compartment(),
  };

  constructor(
    private readonly pane: PaneId,
    /** Called whenever the shown document changes, by an edit or a swap. */
    private readonly onDocument: () => void,
  ) {}

  private extensionsFor(path: string | null): Extension[] {
    const values = Object.fromEntries(slotValues(lookOf(useSettingsStore.getState().settings)));
    const { slots } = this;
    const shared: Extension[] = [
      editorSetup,
      findPanel(),
      listContinuation(),
      proposalField,
      slots.syntax.of(values.syntax),
      slots.base.of(values.base),
      slots.indent.of(values.indent),
      slots.wrap.of(values.wrap),
      slots.whitespace.of(values.whitespace),
      lintGutter(),
      EditorView.updateListener.of((u) => {
        if (this.swapping) return;
        const p = this.shown;
        if (!p) return;
        if (u.selectionSet || u.docChanged) {
          const store = useEditorStore.getState();
          store.setCursorPos(cursorOf(u.state));
          const { from, to } = u.state.selection.main;
          store.setSelection(
            from === to
              ? null
              : {
                  path: p,
                  from,
                  to,
                  startLine: u.state.doc.lineAt(from).number,
                  endLine: u.state.doc.lineAt(to).number,
                },
          );
          // Kept on a cursor move too: switching back to the tab restores where the cursor was.
          this.states.set(p, u.state);
        }
        if (!u.docChanged) return;
        this.onDocument();
        useEditorStore.getState().documentChanged(this.pane, p, u.state.doc.toString());
      }),
      keymap.of([
        { key: 'Mod-s', preventDefault: true, run: () => (void savePane(this.pane), true) },
        { key: 'Tab', run: indentMore },
        { key: 'Shift-Tab', run: indentLess },
      ]),
    ];
    if (!path) return shared;
    const scratch = isScratchPath(path);
    const mode = languageMode(scratch ? this.tabName(path) : path);
    if (scratch) return [...shared, ...(mode ? [mode] : [])];
    const served = serverLanguage(path) ? lspExtensions(path) : [];
    return [...shared, ...(mode ? [mode] : []), ...served, blameGutter(path), changeGutter(path)];
  }

  private tabName(path: string): string {
    return useEditorStore.getState().panes[this.pane].tabs.find((x) => x.path === path)?.name ?? '';
  }

  private makeState(path: string, doc: string, selection?: EditorSelection): EditorState {
    try {
      return EditorState.create({ doc, selection, extensions: this.extensionsFor(path) });
    } catch (e) {
      console.warn('editor language failed --', e);
      return EditorState.create({ doc, selection, extensions: this.extensionsFor(null) });
    }
  }

  private movedState(old: EditorState, to: string): EditorState {
    const fields = { history: historyField };
    try {
      return EditorState.fromJSON(
        old.toJSON(fields),
        { extensions: this.extensionsFor(to) },
        fields,
      );
    } catch (e) {
      console.warn('editor language failed --', e);
      return this.makeState(to, old.doc.toString(), old.selection);
    }
  }

  private showState(path: string | null, state: EditorState): void {
    const view = this.view;
    if (!view) return;
    this.swapping = true;
    try {
      view.setState(state);
    } finally {
      this.swapping = false;
    }
    this.shown = path;
    this.onDocument();
    this.reportCursor();
  }

  /** The status bar shows the cursor of the active pane's shown document. */
  reportCursor(): void {
    const store = useEditorStore.getState();
    if (this.view && store.activePane === this.pane) store.setCursorPos(cursorOf(this.view.state));
  }

  /** Makes the view inside `host`; the answer takes it down again. */
  mount(host: HTMLElement): (() => void) | undefined {
    let view: EditorView;
    try {
      view = new EditorView({
        parent: host,
        state: EditorState.create({ doc: '', extensions: this.extensionsFor(null) }),
      });
    } catch (e) {
      console.error('the code editor could not start --', e);
      return undefined;
    }
    this.view = view;
    const shownPath = () => this.shown;
    const unregister = registerPaneView(this.pane, {
      get path() {
        return shownPath();
      },
      text: () => view.state.doc.toString(),
      applyEdits: (edits) => applyEdits(view, edits),
    });
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      const current = useSettingsStore.getState().settings.fontSize;
      const next = Math.min(FONT_MAX, Math.max(FONT_MIN, current + (e.deltaY < 0 ? 1 : -1)));
      if (next !== current)
        useSettingsStore
          .getState()
          .save({ fontSize: next })
          .catch(logFailure('settings', 'save the font size'));
    };
    view.dom.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      view.dom.removeEventListener('wheel', onWheel);
      unregister();
      useEditorStore.getState().paneViewClosed(this.pane);
      view.destroy();
      this.view = null;
    };
  }

  /** Shows the document of `path` (read on its first showing); the answer cancels a read. */
  show(path: string | null): (() => void) | undefined {
    if (!path) {
      useEditorStore.getState().setCursorPos({ line: 1, column: 1 });
      this.showState(null, EditorState.create({ doc: '', extensions: this.extensionsFor(null) }));
      return undefined;
    }
    const cached = this.states.get(path);
    if (cached) {
      this.showState(path, cached);
      this.goToRequestedLine();
      return undefined;
    }
    let cancelled = false;
    (async () => {
      const store = useEditorStore.getState();
      const text = isScratchPath(path)
        ? (store.savedContents[path] ?? '')
        : (store.liveContents[path] ?? (await fs.read(path)));
      if (!isScratchPath(path) && store.liveContents[path] === undefined)
        useEditorStore.getState().setLoaded(path, text);
      const state = this.makeState(path, text);
      // The other pane may hold this file already: its state is not shared, the text is.
      this.states.set(path, state);
      const stillShown =
        !cancelled && useEditorStore.getState().panes[this.pane].activeFilePath === path;
      if (stillShown) {
        this.showState(path, state);
        this.goToRequestedLine();
      }
      useEditorStore.getState().documentLoaded(this.pane, path, text, stillShown);
    })().catch((e) => {
      // The pane shows why in place of the editor (a file too large to open, a device).
      useEditorStore.getState().setOpenFailure(path, errorText(e));
    });
    return () => {
      cancelled = true;
    };
  }

  /** Takes the focus and goes to the line the store asks for, when they are this pane's. */
  goToRequestedLine(): void {
    const view = this.view;
    const path = this.shown;
    if (!view || !path) return;
    const store = useEditorStore.getState();
    if (store.pendingFocus === path) {
      view.focus();
      store.clearFocus();
    }
    const req = store.pendingGoToLine;
    if (req && ((req.path === null && store.activePane === this.pane) || req.path === path)) {
      const lineNo = Math.min(Math.max(1, req.line), view.state.doc.lines);
      const line = view.state.doc.line(lineNo);
      view.dispatch({
        selection: { anchor: line.from },
        effects: EditorView.scrollIntoView(line.from, { y: 'center' }),
      });
      // Following the agent only shows the line: the user may be typing in the composer.
      if (req.focus !== false) view.focus();
      store.clearGoToLine();
    }
  }

  /** Rebuilds the document of `path` from the saved text, the selection clamped to its length. */
  reload(path: string): void {
    const store = useEditorStore.getState();
    const old = this.states.get(path);
    this.states.delete(path);
    store.clearChangedOnDisk(path);
    const text = store.savedContents[path] ?? '';
    const head = Math.min(old?.selection.main.head ?? 0, text.length);
    // The store told the language server of the new text; the document keeps its place there.
    const state = () => this.makeState(path, text, EditorSelection.single(head));
    if (this.shown !== path) {
      if (!store.panes[this.pane].tabs.some((x) => x.path === path)) return;
      // Not shown here: a kept document is rebuilt for its next showing, which then opens
      // nothing anew; one never shown reads the saved text then.
      if (old) this.states.set(path, state());
      if (store.panes[1 - this.pane]?.activeFilePath !== path) store.clearReload();
      return;
    }
    store.clearReload();
    const shownState = state();
    this.states.set(path, shownState);
    this.showState(path, shownState);
    this.view?.dispatch({ effects: EditorView.scrollIntoView(head, { y: 'center' }) });
  }

  /**
   * After Save As or a rename: the document moves to its new path with its text, selection and
   * undo history, under the new name's language.
   */
  adopt(from: string, to: string): void {
    // The view holds the shown document's latest selection; the kept state only its last edit.
    const old = (this.shown === from ? this.view?.state : undefined) ?? this.states.get(from);
    if (!old) return;
    this.states.delete(from);
    const text = old.doc.toString();
    const state = this.movedState(old, to);
    this.states.set(to, state);
    if (this.shown === from) this.showState(to, state);
    const store = useEditorStore.getState();
    store.clearAdopt();
    store.documentMoved(this.pane, from, to, text);
  }

  /** Drops the documents of paths no longer open in this pane. */
  keepOnly(open: Set<string>): void {
    for (const path of [...this.states.keys()]) {
      if (open.has(path)) continue;
      this.states.delete(path);
      useEditorStore.getState().documentClosed(this.pane, path);
    }
  }

  /** Reconfigures the five look slots in the view and in every kept document. */
  restyle(look: Look): void {
    const effects = slotValues(look).map(([name, value]) => this.slots[name].reconfigure(value));
    for (const [path, state] of this.states) this.states.set(path, state.update({ effects }).state);
    this.view?.dispatch({ effects });
  }

  /** Draws the proposal over the shown document when it is for it; true when the text differs. */
  drawProposal(proposal: Proposal | undefined): boolean {
    const view = this.view;
    if (!view) return false;
    if (!proposal || proposal.path !== this.shown) {
      if (view.state.field(proposalField, false)?.size)
        view.dispatch({ effects: setProposalMarks.of(Decoration.none) });
      return false;
    }
    if (view.state.doc.toString() !== proposal.oldText) {
      view.dispatch({ effects: setProposalMarks.of(Decoration.none) });
      return true;
    }
    const { set, firstLine } = proposalDecorations(view.state, proposal);
    const effects: StateEffect<unknown>[] = [setProposalMarks.of(set)];
    if (firstLine)
      effects.push(
        EditorView.scrollIntoView(
          view.state.doc.line(Math.min(firstLine, view.state.doc.lines)).from,
          { y: 'center' },
        ),
      );
    view.dispatch({ effects });
    return false;
  }
}

// ---- the component ----

function cursorOf(state: EditorState): { line: number; column: number } {
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  return { line: line.number, column: head - line.from + 1 };
}

export default function CodeEditor({ pane }: { pane: PaneId }) {
  const hostRef = useRef<HTMLDivElement>(null);
  const [docVersion, setDocVersion] = useState(0);
  const [editor] = useState(() => new PaneEditor(pane, () => setDocVersion((v) => v + 1)));
  const [stale, setStale] = useState(false);

  const activePath = useEditorStore((s) => s.panes[pane].activeFilePath);
  const tabPaths = useEditorStore((s) => s.panes[pane].tabs.map((t) => t.path).join('\n'));
  const pendingReload = useEditorStore((s) => s.pendingReload);
  const pendingAdopt = useEditorStore((s) => s.pendingAdopt);
  const pendingGoToLine = useEditorStore((s) => s.pendingGoToLine);
  const look = useSettingsStore(useShallow((s) => lookOf(s.settings)));
  const isActivePane = useEditorStore((s) => s.activePane === pane);
  const proposal = useProposalStore((s) => (activePath ? s.byPath[activePath] : undefined));

  // The view lives as long as the pane.
  useEffect(() => (hostRef.current ? editor.mount(hostRef.current) : undefined), [editor]);
  // Before showing: a moved document is shown under its new path, not read afresh from disk.
  useEffect(() => {
    for (const { from, to } of pendingAdopt ?? []) editor.adopt(from, to);
  }, [editor, pendingAdopt]);
  useEffect(() => editor.show(activePath), [editor, activePath]);
  useEffect(() => {
    if (pendingGoToLine) editor.goToRequestedLine();
  }, [editor, pendingGoToLine]);
  useEffect(() => {
    if (pendingReload) editor.reload(pendingReload);
  }, [editor, pendingReload]);
  useEffect(() => editor.keepOnly(new Set(tabPaths.split('\n'))), [editor, tabPaths]);
  useEffect(() => editor.restyle(look), [editor, look]);
  useEffect(() => {
    if (isActivePane) editor.reportCursor();
  }, [editor, isActivePane]);
  // The proposal display follows the edit, the shown path and the document.
  useEffect(
    () => setStale(editor.drawProposal(proposal)),
    [editor, proposal, activePath, docVersion],
  );

  return (
    <>
      {proposal && proposal.path === activePath && (
        <ProposalBar proposal={proposal} stale={stale} />
      )}
      <div className="code-view" ref={hostRef} />
    </>
  );
}
