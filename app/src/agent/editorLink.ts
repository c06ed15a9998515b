// What the agent side does with the editor: agents are handed what the user has open, and while
// the user follows the agent, the files it reads or changes are shown.

import { agent } from '../ipc/commands';
import { isWindowsPath, joinPath } from '../paths';
import { useProblemsStore } from '../problems/problemsStore';
import { isScratchPath, useEditorStore } from '../stores/editorStore';
import { conversationRoot } from './conversationStore';
import { buildEditorContext, type DiagnosticEntry, type EditorContext } from './driving';
import { resolveInWorkspace } from './markdown/fileRef';
import type { FileShow } from './fold';
import { useAgentLayoutStore } from './layoutStore';
import { useSessionCacheStore } from './sessionCache';

// Reads are shown at most once per gap per path, so a burst of reads does not flicker the editor.
const READ_SHOW_GAP_MS = 1500;
const LINE_JUMP_DELAY_MS = 350;

/** A path an agent names, made absolute against the conversations' folder. */
export function absolute(path: string): string {
  const r = conversationRoot();
  if (!r || path.startsWith('/') || isWindowsPath(path)) return path;
  return joinPath(r, path);
}

/**
 * Opens the file an agent touched, at its line, when the user follows the agent. Only a file
 * inside the conversations' folder is shown, held to the rule of the Markdown view's references:
 * an agent reports a path before the desktop refuses it, and following must not open a key
 * elsewhere on the machine, nor a ".." that only looks like a path of the folder.
 */
export function showFile(show: FileShow | undefined, throttle: boolean): void {
  if (!show || !show.path || !useAgentLayoutStore.getState().follow) return;
  const root = conversationRoot();
  const path = root ? resolveInWorkspace(root, show.path) : null;
  if (!path) return;
  const now = Date.now();
  if (throttle) {
    const last = useSessionCacheStore.getState().shownAt[path];
    if (last !== undefined && now - last < READ_SHOW_GAP_MS) return;
    useSessionCacheStore.setState((s) => ({ shownAt: { ...s.shownAt, [path]: now } }));
  }
  useEditorStore.getState().requestOpen(path);
  if (show.line) {
    const line = show.line;
    // Shown, not focused: keys the user types elsewhere (the composer, after Apply) stay there.
    setTimeout(() => useEditorStore.getState().goToLine(line, path, false), LINE_JUMP_DELAY_MS);
  }
}

/** Every file's diagnostics as the language servers last reported them. */
function currentDiagnostics(): DiagnosticEntry[] {
  return Object.values(useProblemsStore.getState().diagsByUri).flatMap((list) =>
    list.map((p) => ({
      path: p.path,
      line: p.line,
      column: p.col,
      severity: p.severity,
      message: p.message,
      source: p.source,
    })),
  );
}

/** The editor state and diagnostics as the desktop program hands them to agents. */
export function currentEditorContext(): EditorContext {
  const editor = useEditorStore.getState();
  const tabs = editor.panes.flatMap((p) => p.tabs);
  return buildEditorContext(
    conversationRoot(),
    tabs,
    editor.activeFilePath,
    currentDiagnostics(),
    isScratchPath,
  );
}

/** Hands agents the editor context; `onlyIfChanged` skips it when they already have this one. */
export function pushEditorContext({ onlyIfChanged = false } = {}): Promise<void> {
  const context = currentEditorContext();
  const text = JSON.stringify(context);
  const cache = useSessionCacheStore;
  if (onlyIfChanged && text === cache.getState().pushedContext) return Promise.resolve();
  cache.setState({ pushedContext: text });
  return agent.setContext(context).then(
    () => undefined,
    () => {
      if (cache.getState().pushedContext === text) cache.setState({ pushedContext: null });
    },
  );
}

/** Opens a file an agent named in the editor, at a line when given, following or not. */
export function openFileInEditor(path: string, line?: number): void {
  const abs = absolute(path);
  useEditorStore.getState().requestOpen(abs);
  if (line) setTimeout(() => useEditorStore.getState().goToLine(line, abs), LINE_JUMP_DELAY_MS);
}
