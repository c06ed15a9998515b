// The page's own find-and-replace panel at the top of the editor, in place of the library's: a live
// count, find in selection, and options shared by every editor of the page.

import { Prec, StateEffect, StateField, type EditorState, type Extension } from '@codemirror/state';
import { keymap, type EditorView, type Panel, type ViewUpdate } from '@codemirror/view';
import {
  SearchQuery,
  closeSearchPanel,
  findNext,
  findPrevious,
  getSearchQuery,
  openSearchPanel,
  replaceAll,
  replaceNext,
  search,
  searchPanelOpen,
  selectNextOccurrence,
  setSearchQuery,
} from '@codemirror/search';
import { countMatches, countText } from './findCount';
import { withUnicodeClasses } from './unicodeRegex';

export const COUNT_DELAY_MS = 90;

/** The toggles every find panel of the page starts from, for the page's lifetime. */
export const findOptions = {
  caseSensitive: false,
  wholeWord: false,
  regexp: false,
  showReplace: false,
};

export function resetFindOptionsForTests(): void {
  Object.assign(findOptions, {
    caseSensitive: false,
    wholeWord: false,
    regexp: false,
    showReplace: false,
  });
}

interface Range {
  from: number;
  to: number;
}

const setFindRange = StateEffect.define<Range | null>();

/** The find-in-selection range, mapped through edits and dropped when it collapses. */
export const findRangeField = StateField.define<Range | null>({
  create: () => null,
  update(range, tr) {
    if (range && tr.docChanged) {
      const from = tr.changes.mapPos(range.from, 1);
      const to = tr.changes.mapPos(range.to, -1);
      range = from < to ? { from, to } : null;
    }
    for (const e of tr.effects) if (e.is(setFindRange)) range = e.value;
    return range;
  },
});

/** What the user typed for each query the panel sent, whose search text may be rewritten. */
const typedSearch = new WeakMap<SearchQuery, string>();
const typedText = (query: SearchQuery) => typedSearch.get(query) ?? query.search;

function insideRange(_match: string, state: EditorState, from: number, to: number): boolean {
  const range = state.field(findRangeField, false);
  return !range || (from >= range.from && to <= range.to);
}

function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: Partial<HTMLElementTagNameMap[K]> & { label?: string } = {},
  text = '',
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  const { label, ...rest } = props;
  Object.assign(node, rest);
  if (label) {
    node.setAttribute('aria-label', label);
    node.title = label;
  }
  if (text) node.textContent = text;
  return node;
}

class FindPanel implements Panel {
  readonly dom: HTMLElement;
  readonly top = true;
  private readonly find: HTMLInputElement;
  private readonly replace: HTMLInputElement;
  private readonly replaceRow: HTMLElement;
  private readonly expand: HTMLButtonElement;
  private readonly count: HTMLElement;
  private readonly inSelection: HTMLButtonElement;
  private readonly toggles: Record<'caseSensitive' | 'wholeWord' | 'regexp', HTMLButtonElement>;
  private sent: SearchQuery;
  private sentKey = '';
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly view: EditorView) {
    const current = getSearchQuery(view.state);
    this.sent = current;
    this.find = el('input', {
      className: 'cm-find-input',
      placeholder: 'Find',
      label: 'Find',
      value: typedText(current),
    });
    this.find.setAttribute('main-field', 'true');
    this.replace = el('input', {
      className: 'cm-find-input',
      placeholder: 'Replace',
      label: 'Replace',
      value: current.replace,
    });
    this.expand = el('button', { className: 'cm-find-expand', type: 'button' });
    const toggle = (text: string, label: string, key: 'caseSensitive' | 'wholeWord' | 'regexp') => {
      const b = el('button', { className: 'cm-find-toggle', type: 'button', label }, text);
      b.onclick = () => {
        findOptions[key] = !findOptions[key];
        this.commit();
      };
      return b;
    };
    this.toggles = {
      caseSensitive: toggle('Aa', 'Match case', 'caseSensitive'),
      wholeWord: toggle('ab', 'Match whole word', 'wholeWord'),
      regexp: toggle('.*', 'Use regular expression', 'regexp'),
    };
    this.count = el('span', { className: 'cm-find-count' });
    this.count.setAttribute('aria-live', 'polite');
    const button = (text: string, label: string, run: () => void) => {
      const b = el('button', { className: 'cm-find-button', type: 'button', label }, text);
      b.onclick = run;
      return b;
    };
    this.inSelection = button('⌷', 'Find in selection', () => this.toggleInSelection());
    const findRow = el('div', { className: 'cm-find-row' });
    findRow.append(
      this.expand,
      this.find,
      this.toggles.caseSensitive,
      this.toggles.wholeWord,
      this.toggles.regexp,
      this.count,
      button('↑', 'Previous match (Shift+F3)', () => findPrevious(view)),
      button('↓', 'Next match (F3)', () => findNext(view)),
      this.inSelection,
      button('✕', 'Close (Escape)', () => closeSearchPanel(view)),
    );
    this.replaceRow = el('div', { className: 'cm-find-row cm-replace-row' });
    this.replaceRow.append(
      this.replace,
      button('↵', 'Replace (Enter)', () => replaceNext(view)),
      button('All', 'Replace all', () => replaceAll(view)),
    );
    this.expand.onclick = () => {
      findOptions.showReplace = !findOptions.showReplace;
      this.render();
      (findOptions.showReplace ? this.replace : this.find).focus();
    };
    this.dom = el('div', { className: 'cm-find-panel' });
    this.dom.setAttribute('role', 'search');
    this.dom.append(findRow, this.replaceRow);

    this.find.addEventListener('input', () => this.commit());
    this.replace.addEventListener('input', () => this.commit());
    this.dom.addEventListener('keydown', (e) => this.onKey(e));
    this.render();
  }

  mount(): void {
    // The panel mounts inside an editor update: the page's options reach the search state just after.
    queueMicrotask(() => this.commit());
    this.find.focus();
    this.find.select();
  }

  update(u: ViewUpdate): void {
    for (const tr of u.transactions)
      for (const e of tr.effects)
        if (e.is(setSearchQuery) && !e.value.eq(this.sent)) {
          // The editor's own search text changed (select next occurrence, a fresh Ctrl+F):
          // the field follows it.
          this.sent = e.value;
          if (this.find.value !== typedText(e.value)) this.find.value = typedText(e.value);
          // Sent again with the page's options and the selection range.
          this.sentKey = '';
          queueMicrotask(() => this.commit());
        }
    if (u.docChanged || u.selectionSet || u.transactions.some((t) => t.effects.length)) {
      this.render();
      this.scheduleCount();
    }
  }

  destroy(): void {
    clearTimeout(this.timer);
    if (this.dom.contains(document.activeElement)) this.view.focus();
  }

  /** Shows the replace row and focuses its field (Mod-h on an open panel). */
  showReplace(): void {
    findOptions.showReplace = true;
    this.render();
    this.find.focus();
  }

  private rangeOn(): boolean {
    return this.view.state.field(findRangeField, false) != null;
  }

  private query(): SearchQuery {
    const typed = this.find.value;
    const query = new SearchQuery({
      // Perl's classes as the workspace search reads them, in every script.
      search: findOptions.regexp ? withUnicodeClasses(typed) : typed,
      replace: this.replace.value,
      caseSensitive: findOptions.caseSensitive,
      wholeWord: findOptions.wholeWord,
      regexp: findOptions.regexp,
      test: this.rangeOn() ? insideRange : undefined,
    });
    typedSearch.set(query, typed);
    return query;
  }

  /** Sends the fields and options to the editor's search state, once per distinct combination. */
  private commit(): void {
    const key = JSON.stringify([
      this.find.value,
      this.replace.value,
      findOptions.caseSensitive,
      findOptions.wholeWord,
      findOptions.regexp,
      this.rangeOn(),
    ]);
    this.render();
    if (key === this.sentKey) return;
    this.sentKey = key;
    this.sent = this.query();
    this.view.dispatch({ effects: setSearchQuery.of(this.sent) });
    this.scheduleCount();
  }

  private toggleInSelection(): void {
    const { main } = this.view.state.selection;
    const next = this.rangeOn() ? null : main.empty ? undefined : { from: main.from, to: main.to };
    if (next === undefined) return;
    this.view.dispatch({ effects: setFindRange.of(next) });
    this.commit();
  }

  private scheduleCount(): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      const query = this.sent;
      const ready = query.search && query.valid;
      this.count.textContent = countText(
        query,
        ready ? countMatches(this.view.state, query) : null,
      );
    }, COUNT_DELAY_MS);
  }

  private render(): void {
    const open = findOptions.showReplace;
    this.expand.textContent = open ? '▾' : '▸';
    this.expand.setAttribute('aria-label', open ? 'Hide replace' : 'Show replace');
    this.expand.title = open ? 'Hide replace' : 'Show replace';
    this.expand.setAttribute('aria-expanded', String(open));
    this.replaceRow.hidden = !open;
    for (const key of ['caseSensitive', 'wholeWord', 'regexp'] as const)
      this.toggles[key].setAttribute('aria-pressed', String(findOptions[key]));
    this.inSelection.setAttribute('aria-pressed', String(this.rangeOn()));
  }

  private onKey(e: KeyboardEvent): void {
    // Keys typed in the panel stay in the panel.
    e.stopPropagation();
    const inField = e.target === this.find || e.target === this.replace;
    if (e.key === 'Escape') {
      e.preventDefault();
      closeSearchPanel(this.view);
    } else if (e.key === 'Enter' && e.target === this.replace && !e.shiftKey) {
      e.preventDefault();
      replaceNext(this.view);
    } else if ((e.key === 'Enter' && inField) || e.key === 'F3') {
      e.preventDefault();
      if (e.shiftKey) findPrevious(this.view);
      else findNext(this.view);
    }
  }
}

const panels = new WeakMap<EditorView, FindPanel>();

/** Mod-h: the find panel with its replace row. */
export function openReplacePanel(view: EditorView): boolean {
  findOptions.showReplace = true;
  const open = searchPanelOpen(view.state);
  openSearchPanel(view);
  if (open) panels.get(view)?.showReplace();
  return true;
}

/**
 * The editor's find keys. Ctrl+G stays with the frame (go to file) and the library's go-to-line
 * panel has no key: the palette's ":N" is the page's way to a line. Above the editing keys, so
 * Escape closes an open panel before it collapses the selected match.
 */
const findKeys = Prec.high(
  keymap.of([
    { key: 'Mod-f', preventDefault: true, run: openSearchPanel },
    { key: 'Mod-h', preventDefault: true, run: openReplacePanel },
    { key: 'F3', preventDefault: true, run: findNext, shift: findPrevious },
    // Adds the next occurrence of the selected text to the selection.
    { key: 'Mod-d', preventDefault: true, run: selectNextOccurrence },
    { key: 'Escape', run: closeSearchPanel },
  ]),
);

export function findPanel(): Extension {
  return [
    findRangeField,
    findKeys,
    search({
      top: true,
      createPanel: (view) => {
        const panel = new FindPanel(view);
        panels.set(view, panel);
        return panel;
      },
    }),
  ];
}
