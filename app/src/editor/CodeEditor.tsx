// The code editor of one pane. One editor view per pane; one editor state per open path, so each
// file keeps its cursor and undo history across tab switches. It tracks dirty state against the
// store's saved text, saves (format on save, auto-save), reloads and adopts buffers on request,
// keeps the language server informed and draws an agent's proposed change over the file.

import { useEffect, useRef, useState } from 'react';
import { basicSetup } from 'codemirror';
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
import { indentLess, indentMore } from '@codemirror/commands';
import { HighlightStyle, indentUnit, syntaxHighlighting } from '@codemirror/language';
import { openSearchPanel } from '@codemirror/search';
import { lintGutter } from '@codemirror/lint';
import { oneDark } from '@codemirror/theme-one-dark';
import { tags as t } from '@lezer/highlight';
import { fs, scratch } from '../ipc/commands';
import { lsp } from '../ipc/lsp';
import { resolveTheme } from '../settings/theme';
import { useSettingsStore } from '../settings/settingsStore';
import type { Settings } from '../settings/settingsRecord';
import { isScratchPath, SCRATCH_PREFIX, useEditorStore, type PaneId } from '../stores/editorStore';
import { languageMode, serverLanguage } from './languages';
import { proposalMarks } from './lineDiff';
import { useProposalStore, type Proposal } from './proposalStore';
import { saveActiveTabAs } from './saveAs';
import { registerPaneView } from './views';

const CHANGE_DELAY_MS = 300;
const AUTO_SAVE_DELAY_MS = 1000;
const SCRATCH_SAVE_DELAY_MS = 400;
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

function baseTheme(s: Settings, dark: boolean): Extension {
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

interface Slots {
  syntax: Compartment;
  base: Compartment;
  indent: Compartment;
  wrap: Compartment;
  whitespace: Compartment;
}

function slotValues(s: Settings): [keyof Slots, Extension][] {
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

// ---- language-server edits ----

interface TextEdit {
  range: { start: { line: number; character: number }; end: { line: number; character: number } };
  newText: string;
}

function offsetOf(state: EditorState, pos: { line: number; character: number }): number {
  const lineNo = Math.min(Math.max(pos.line + 1, 1), state.doc.lines);
  const line = state.doc.line(lineNo);
  return Math.min(line.from + Math.max(0, pos.character), line.to);
}

function applyEdits(view: EditorView, edits: unknown[]): void {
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

// ---- the component ----

export default function CodeEditor({ pane }: { pane: PaneId }) {
  const hostRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const states = useRef(new Map<string, EditorState>());
  const versions = useRef(new Map<string, number>());
  const shown = useRef<string | null>(null);
  const swapping = useRef(false);
  const changeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const autoSaveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const scratchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const slots = useRef<Slots>({
    syntax: new Compartment(),
    base: new Compartment(),
    indent: new Compartment(),
    wrap: new Compartment(),
    whitespace: new Compartment(),
  }).current;

  const activePath = useEditorStore((s) => s.panes[pane].activeFilePath);
  const tabPaths = useEditorStore((s) => s.panes[pane].tabs.map((t) => t.path).join('\n'));
  const pendingReload = useEditorStore((s) => s.pendingReload);
  const pendingAdopt = useEditorStore((s) => s.pendingAdopt);
  const pendingGoToLine = useEditorStore((s) => s.pendingGoToLine);
  const settings = useSettingsStore((s) => s.settings);
  const proposal = useProposalStore((s) => (activePath ? s.byPath[activePath] : undefined));
  const [stale, setStale] = useState(false);
  const [docVersion, setDocVersion] = useState(0);

  const flushChange = (path: string, text: string) => {
    if (changeTimer.current) clearTimeout(changeTimer.current);
    changeTimer.current = null;
    lsp.didChange(path, text, versions.current.get(path) ?? 1).catch(() => undefined);
  };

  const save = async () => {
    const view = viewRef.current;
    const path = shown.current;
    if (!view || !path) return;
    if (autoSaveTimer.current) clearTimeout(autoSaveTimer.current);
    autoSaveTimer.current = null;
    if (isScratchPath(path)) {
      await saveActiveTabAs();
      return;
    }
    const s = useSettingsStore.getState().settings;
    if (s.formatOnSave && serverLanguage(path)) {
      try {
        const edits = await lsp.format(path, s.tabSize, s.insertSpaces);
        if (shown.current === path) applyEdits(view, edits);
      } catch {
        // A formatter that fails never stops the save.
      }
    }
    if (shown.current !== path) return;
    const text = view.state.doc.toString();
    try {
      await useEditorStore.getState().save(path, text);
    } catch {
      // The tab stays dirty; the dot says enough.
      return;
    }
    flushChange(path, text);
  };
  const saveRef = useRef(save);
  saveRef.current = save;

  const extensionsFor = (path: string | null): Extension[] => {
    const s = useSettingsStore.getState().settings;
    const values = Object.fromEntries(slotValues(s)) as Record<keyof Slots, Extension>;
    const shared: Extension[] = [
      basicSetup,
      proposalField,
      slots.syntax.of(values.syntax),
      slots.base.of(values.base),
      slots.indent.of(values.indent),
      slots.wrap.of(values.wrap),
      slots.whitespace.of(values.whitespace),
      lintGutter(),
      EditorView.updateListener.of((u) => {
        if (swapping.current) return;
        const p = shown.current;
        if (!p) return;
        if (u.selectionSet || u.docChanged) {
          const head = u.state.selection.main.head;
          const line = u.state.doc.lineAt(head);
          useEditorStore
            .getState()
            .setCursorPos({ line: line.number, column: head - line.from + 1 });
        }
        if (!u.docChanged) return;
        states.current.set(p, u.state);
        setDocVersion((v) => v + 1);
        const text = u.state.doc.toString();
        const store = useEditorStore.getState();
        if (isScratchPath(p)) {
          store.setLoaded(p, text);
          if (scratchTimer.current) clearTimeout(scratchTimer.current);
          scratchTimer.current = setTimeout(() => {
            const tab = useEditorStore.getState().panes[pane].tabs.find((x) => x.path === p);
            const id = p.slice(SCRATCH_PREFIX.length);
            scratch
              .save({
                id,
                name: tab?.name ?? 'Untitled',
                content: text,
                updatedAt: Math.floor(Date.now() / 1000),
              })
              .catch(() => undefined);
          }, SCRATCH_SAVE_DELAY_MS);
          return;
        }
        const dirty = text !== (store.savedContents[p] ?? '');
        store.setDirty(p, dirty, dirty ? text : undefined);
        versions.current.set(p, (versions.current.get(p) ?? 1) + 1);
        if (changeTimer.current) clearTimeout(changeTimer.current);
        changeTimer.current = setTimeout(
          () => flushChange(p, u.state.doc.toString()),
          CHANGE_DELAY_MS,
        );
        if (useSettingsStore.getState().settings.autoSave) {
          if (autoSaveTimer.current) clearTimeout(autoSaveTimer.current);
          autoSaveTimer.current = setTimeout(() => {
            autoSaveTimer.current = null;
            // A save only for the file the user is still looking at.
            if (shown.current === p) void saveRef.current();
          }, AUTO_SAVE_DELAY_MS);
        }
      }),
      keymap.of([
        { key: 'Mod-s', preventDefault: true, run: () => (void saveRef.current(), true) },
        { key: 'Mod-h', preventDefault: true, run: openSearchPanel },
        { key: 'Tab', run: indentMore },
        { key: 'Shift-Tab', run: indentLess },
      ]),
    ];
    if (!path) return shared;
    const mode = languageMode(isScratchPath(path) ? tabName(path) : path);
    return mode ? [...shared, mode] : shared;
  };

  const tabName = (path: string) =>
    useEditorStore.getState().panes[pane].tabs.find((x) => x.path === path)?.name ?? '';

  const makeState = (path: string, doc: string, selection?: EditorSelection): EditorState => {
    try {
      return EditorState.create({ doc, selection, extensions: extensionsFor(path) });
    } catch (e) {
      console.warn('editor language failed --', e);
      return EditorState.create({ doc, selection, extensions: extensionsFor(null) });
    }
  };

  const showState = (path: string | null, state: EditorState) => {
    const view = viewRef.current;
    if (!view) return;
    swapping.current = true;
    try {
      view.setState(state);
    } finally {
      swapping.current = false;
    }
    shown.current = path;
    setDocVersion((v) => v + 1);
  };

  const applyFocusAndLine = () => {
    const view = viewRef.current;
    const path = shown.current;
    if (!view || !path) return;
    const store = useEditorStore.getState();
    if (store.pendingFocus === path) {
      view.focus();
      store.clearFocus();
    }
    const req = store.pendingGoToLine;
    if (req && ((req.path === null && store.activePane === pane) || req.path === path)) {
      const lineNo = Math.min(Math.max(1, req.line), view.state.doc.lines);
      const line = view.state.doc.line(lineNo);
      view.dispatch({
        selection: { anchor: line.from },
        effects: EditorView.scrollIntoView(line.from, { y: 'center' }),
      });
      view.focus();
      store.clearGoToLine();
    }
  };

  // The view lives as long as the pane.
  useEffect(() => {
    if (!hostRef.current) return;
    let view: EditorView;
    try {
      view = new EditorView({
        parent: hostRef.current,
        state: EditorState.create({ doc: '', extensions: extensionsFor(null) }),
      });
    } catch (e) {
      console.error('the code editor could not start --', e);
      return;
    }
    viewRef.current = view;
    const unregister = registerPaneView(pane, {
      get path() {
        return shown.current;
      },
      text: () => view.state.doc.toString(),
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
          .catch(() => undefined);
    };
    view.dom.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      view.dom.removeEventListener('wheel', onWheel);
      unregister();
      for (const timer of [changeTimer, autoSaveTimer, scratchTimer])
        if (timer.current) clearTimeout(timer.current);
      view.destroy();
      viewRef.current = null;
    };
    // The view is made once per pane; everything it calls reads refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Showing the active tab.
  useEffect(() => {
    const path = activePath;
    if (!path) {
      useEditorStore.getState().setCursorPos({ line: 1, column: 1 });
      showState(null, EditorState.create({ doc: '', extensions: extensionsFor(null) }));
      return;
    }
    const cached = states.current.get(path);
    if (cached) {
      showState(path, cached);
      applyFocusAndLine();
      return;
    }
    let cancelled = false;
    (async () => {
      const store = useEditorStore.getState();
      const text = isScratchPath(path)
        ? (store.savedContents[path] ?? '')
        : (store.liveContents[path] ?? (await fs.read(path)));
      if (!isScratchPath(path) && store.liveContents[path] === undefined)
        useEditorStore.getState().setLoaded(path, text);
      versions.current.set(path, 1);
      const state = makeState(path, text);
      // The other pane may hold this file already: its state is not shared, the text is.
      states.current.set(path, state);
      if (cancelled || useEditorStore.getState().panes[pane].activeFilePath !== path) return;
      showState(path, state);
      applyFocusAndLine();
      if (serverLanguage(path)) lsp.didOpen(path, text, 1).catch(() => undefined);
    })().catch((e) => console.warn('could not load', path, '--', e));
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activePath]);

  useEffect(() => {
    if (pendingGoToLine) applyFocusAndLine();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pendingGoToLine]);

  // Reload: rebuilt from the saved text, the selection clamped to the new length.
  useEffect(() => {
    const path = pendingReload;
    if (!path) return;
    const store = useEditorStore.getState();
    const old = states.current.get(path);
    states.current.delete(path);
    store.clearChangedOnDisk(path);
    if (shown.current !== path) {
      if (!store.panes[pane].tabs.some((x) => x.path === path)) return;
      // Not shown here: the next showing reads the saved text afresh.
      if (store.panes[1 - pane]?.activeFilePath !== path) store.clearReload();
      return;
    }
    store.clearReload();
    const text = store.savedContents[path] ?? '';
    const head = Math.min(old?.selection.main.head ?? 0, text.length);
    const state = makeState(path, text, EditorSelection.single(head));
    versions.current.set(path, 1);
    states.current.set(path, state);
    showState(path, state);
    viewRef.current?.dispatch({ effects: EditorView.scrollIntoView(head, { y: 'center' }) });
    store.setDirty(path, false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pendingReload]);

  // Adopt after Save As: the buffer moves to its new path with its document and selection.
  useEffect(() => {
    if (!pendingAdopt) return;
    const { from, to } = pendingAdopt;
    const old = states.current.get(from);
    if (!old) return;
    states.current.delete(from);
    versions.current.delete(from);
    const state = makeState(to, old.doc.toString(), old.selection);
    states.current.set(to, state);
    versions.current.set(to, 1);
    if (shown.current === from) showState(to, state);
    useEditorStore.getState().clearAdopt();
    if (serverLanguage(to)) lsp.didOpen(to, old.doc.toString(), 1).catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pendingAdopt]);

  // Tabs leaving this pane drop their states; a file open nowhere is closed at the server.
  useEffect(() => {
    const open = new Set(tabPaths.split('\n'));
    for (const path of [...states.current.keys()]) {
      if (open.has(path)) continue;
      states.current.delete(path);
      versions.current.delete(path);
      if (serverLanguage(path) && !useEditorStore.getState().isOpenInAnyPane(path))
        lsp.didClose(path).catch(() => undefined);
    }
  }, [tabPaths]);

  // Settings: the five slots are reconfigured in the view and in every kept state.
  useEffect(() => {
    const effects = slotValues(settings).map(([name, value]) => slots[name].reconfigure(value));
    for (const [path, state] of states.current)
      states.current.set(path, state.update({ effects }).state);
    viewRef.current?.dispatch({ effects });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    settings.fontSize,
    settings.fontFamily,
    settings.tabSize,
    settings.insertSpaces,
    settings.wordWrap,
    settings.renderWhitespace,
    settings.theme,
  ]);

  // The proposal display follows the edit, the shown path and the document.
  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    if (!proposal || proposal.path !== shown.current) {
      setStale(false);
      if (view.state.field(proposalField, false)?.size)
        view.dispatch({ effects: setProposalMarks.of(Decoration.none) });
      return;
    }
    const matches = view.state.doc.toString() === proposal.oldText;
    setStale(!matches);
    if (!matches) {
      view.dispatch({ effects: setProposalMarks.of(Decoration.none) });
      return;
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
  }, [proposal, activePath, docVersion]);

  return (
    <>
      {proposal && proposal.path === activePath && (
        <ProposalBar proposal={proposal} stale={stale} />
      )}
      <div className="code-view" ref={hostRef} />
    </>
  );
}
