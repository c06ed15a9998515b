// Keeps what a pane's editor shows in step with the rest of the program: the store's dirty state
// and live text, the scratch store, auto-save, saving with format on save, and the language
// server (open, change, close, each document with its own version). The editor store makes one
// and hands it the edits its panes report; the timers and versions are per pane and go with the
// pane's view. Change notifications wait per document: typing in one file never holds back or
// drops the pending notification of another.

import { lsp } from '../ipc/lsp';
import { logFailure } from '../ipc/devlog';
import { useSettingsStore } from '../settings/settingsStore';
import type { EditorPane, PaneId } from '../stores/editorStore';
import { useScratchStore } from '../stores/scratchStore';
import { serverLanguage } from './serverLanguages';
import { isScratchPath, scratchId } from './scratchPath';
import { paneView } from './views';

// The language server hears of typing once it pauses; a file is auto-saved a little later.
const CHANGE_DELAY_MS = 300;
const AUTO_SAVE_DELAY_MS = 1000;

/** What the sync reads and changes of the editor store. */
export interface SyncedEditor {
  panes: readonly EditorPane[];
  savedContents: Record<string, string>;
  setDirty(path: string, dirty: boolean, content?: string): void;
  setLoaded(path: string, content: string): void;
  save(path: string, content: string): Promise<void>;
  isOpenInAnyPane(path: string): boolean;
}

type Timer = ReturnType<typeof setTimeout> | null;

interface PaneSync {
  /** The version the language server last heard of, per path. */
  versions: Map<string, number>;
  /** The pending change notification, per path. */
  changes: Map<string, NonNullable<Timer>>;
  autoSave: Timer;
}

const settings = () => useSettingsStore.getState().settings;

function stop(timer: Timer): void {
  if (timer) clearTimeout(timer);
}

export function createDocumentSync(editor: () => SyncedEditor) {
  const panes = new Map<PaneId, PaneSync>();
  const of = (pane: PaneId): PaneSync => {
    let sync = panes.get(pane);
    if (!sync) {
      sync = { versions: new Map(), changes: new Map(), autoSave: null };
      panes.set(pane, sync);
    }
    return sync;
  };

  const cancelChange = (sync: PaneSync, path: string) => {
    stop(sync.changes.get(path) ?? null);
    sync.changes.delete(path);
  };

  const flushChange = (pane: PaneId, path: string, text: string) => {
    const sync = of(pane);
    cancelChange(sync, path);
    lsp
      .didChange(path, text, sync.versions.get(path) ?? 1)
      .catch(logFailure('lsp', 'tell the language server of a change'));
  };

  /** Saves the file the pane shows, formatted first when the settings ask. */
  const save = async (pane: PaneId): Promise<void> => {
    const doc = paneView(pane);
    const path = doc?.path;
    if (!doc || !path) return;
    const sync = of(pane);
    stop(sync.autoSave);
    sync.autoSave = null;
    if (isScratchPath(path)) return;
    const s = settings();
    if (s.formatOnSave && serverLanguage(path)) {
      try {
        const edits = await lsp.format(path, s.tabSize, s.insertSpaces);
        if (doc.path === path) doc.applyEdits(edits);
      } catch {
        // A formatter that fails never stops the save.
      }
    }
    if (doc.path !== path) return;
    const text = doc.text();
    try {
      await editor().save(path, text);
    } catch {
      // The tab stays dirty; the dot says enough.
      return;
    }
    flushChange(pane, path, text);
  };

  /** The pane made a document afresh from `text`; `opened` tells the language server of it. */
  const loaded = (pane: PaneId, path: string, text: string, opened: boolean): void => {
    of(pane).versions.set(path, 1);
    if (opened && serverLanguage(path))
      lsp
        .didOpen(path, text, 1)
        .catch(logFailure('lsp', 'tell the language server of an opened file'));
  };

  /** A path no pane shows any more is closed at the language server. */
  const closeAtServer = (path: string): void => {
    if (serverLanguage(path) && !editor().isOpenInAnyPane(path))
      lsp.didClose(path).catch(logFailure('lsp', 'tell the language server of a closed file'));
  };

  return {
    save,

    /** The user changed the document the pane shows. */
    changed(pane: PaneId, path: string, text: string): void {
      const store = editor();
      const sync = of(pane);
      if (isScratchPath(path)) {
        store.setLoaded(path, text);
        // The scratch store saves it once typing pauses.
        const tab = store.panes[pane].tabs.find((x) => x.path === path);
        useScratchStore.getState().setContent(scratchId(path), text, tab?.name);
        return;
      }
      const dirty = text !== (store.savedContents[path] ?? '');
      store.setDirty(path, dirty, dirty ? text : undefined);
      sync.versions.set(path, (sync.versions.get(path) ?? 1) + 1);
      cancelChange(sync, path);
      sync.changes.set(
        path,
        setTimeout(() => flushChange(pane, path, text), CHANGE_DELAY_MS),
      );
      if (settings().autoSave) {
        stop(sync.autoSave);
        sync.autoSave = setTimeout(() => {
          sync.autoSave = null;
          // A save only for the file the user is still looking at.
          if (paneView(pane)?.path === path) void save(pane);
        }, AUTO_SAVE_DELAY_MS);
      }
    },

    loaded,

    /**
     * The document of `path` was rebuilt from `text` (a reload from disk, a rename's edits): the
     * server hears the new text under a version above any a pane sent, or it would keep judging
     * the old one until the next key.
     */
    reloaded(path: string, text: string): void {
      const holding = [...panes.values()].filter((sync) => sync.versions.has(path));
      if (holding.length === 0) return;
      const version = Math.max(...holding.map((sync) => sync.versions.get(path) ?? 1)) + 1;
      for (const sync of holding) {
        cancelChange(sync, path);
        sync.versions.set(path, version);
      }
      if (serverLanguage(path))
        lsp
          .didChange(path, text, version)
          .catch(logFailure('lsp', 'tell the language server of a reloaded file'));
    },

    /**
     * The pane's document moved to a new path (Save As, a rename); the server closes the old path
     * once no pane shows it, so its problems go with it, and hears of the document at the new one.
     */
    moved(pane: PaneId, from: string, to: string, text: string): void {
      const sync = of(pane);
      // The new path is opened with the whole text; nothing is still due under the old one.
      cancelChange(sync, from);
      sync.versions.delete(from);
      closeAtServer(from);
      loaded(pane, to, text, true);
    },

    /** The pane dropped the document; the server closes it once no pane has it open. */
    closed(pane: PaneId, path: string): void {
      const sync = of(pane);
      cancelChange(sync, path);
      sync.versions.delete(path);
      closeAtServer(path);
    },

    /** The pane's view is gone: nothing it started is still due. */
    paneGone(pane: PaneId): void {
      const sync = panes.get(pane);
      if (!sync) return;
      for (const timer of [...sync.changes.values(), sync.autoSave]) stop(timer);
      panes.delete(pane);
    },
  };
}

export type DocumentSync = ReturnType<typeof createDocumentSync>;
