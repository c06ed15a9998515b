// The editor session: the open folder, pane 0's tabs (scratch tabs included) and its active tab,
// saved 500 ms after they change and when the window closes, and restored once at start.

import { desk, projects, session, type SessionData } from '../ipc/commands';
import type { Unlisten } from '../ipc/bridge';
import { logFailure } from '../ipc/devlog';
import { useDeskStore, type DeskLaunch } from '../desk/deskStore';
import { isScratchPath, scratchId } from '../editor/scratchPath';
import { useEditorStore } from './editorStore';
import { useScratchStore } from './scratchStore';
import { useWorkspaceStore } from './workspaceStore';

export const SESSION_SAVE_DELAY_MS = 500;

/** What a session save writes now. Only pane 0 is kept: the split is not part of a session. */
export function currentSession(): SessionData {
  const pane = useEditorStore.getState().panes[0];
  const openFiles: string[] = [];
  for (const tab of pane.tabs) if (!openFiles.includes(tab.path)) openFiles.push(tab.path);
  return {
    workspacePath: useWorkspaceStore.getState().root,
    openFiles,
    activeFile: pane.activeFilePath,
  };
}

/** Flushes the scratch buffers still waiting, then saves the session; a failure is ignored. */
export async function saveSession(): Promise<void> {
  await useScratchStore.getState().flush();
  await session.save(currentSession()).catch(logFailure('app', 'save the session'));
}

let saveTimer: ReturnType<typeof setTimeout> | null = null;

/** One timer for every reason to save: each change restarts it. */
export function scheduleSessionSave(): void {
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    void saveSession();
  }, SESSION_SAVE_DELAY_MS);
}

/** Saves the session after each change of pane 0's tabs or active tab and after a folder opens or closes. */
export function installSessionAutosave(): Unlisten {
  const unsubscribeEditor = useEditorStore.subscribe((state, before) => {
    const now = state.panes[0];
    const then = before.panes[0];
    if (
      now.activeFilePath !== then.activeFilePath ||
      now.tabs.length !== then.tabs.length ||
      now.tabs.some((t, i) => t.path !== then.tabs[i].path)
    ) {
      scheduleSessionSave();
    }
  });
  const unsubscribeWorkspace = useWorkspaceStore.subscribe((state, before) => {
    const opened = state.tree && state.root && (state.root !== before.root || !before.tree);
    // A closed folder is saved too, or the next start would reopen it.
    const closed = !state.root && before.root;
    if (opened || closed) scheduleSessionSave();
  });
  return () => {
    unsubscribeEditor();
    unsubscribeWorkspace();
    if (saveTimer) clearTimeout(saveTimer);
    saveTimer = null;
  };
}

async function loadOrNone(workspace: string | null): Promise<SessionData | null> {
  try {
    return (await session.load(workspace)) ?? null;
  } catch {
    return null;
  }
}

/** The session this window restores, from how it was started (none: nothing to restore). */
async function chooseSession(launch: DeskLaunch | null): Promise<SessionData | null> {
  if (launch?.workspace) {
    const own = await loadOrNone(launch.workspace);
    projects.add(launch.workspace).catch(() => undefined);
    return own;
  }
  if (!launch || (launch.first && !launch.newWindow)) {
    const last = await loadOrNone(null);
    if (last?.workspacePath) return (await loadOrNone(last.workspacePath)) ?? last;
    return last;
  }
  return null; // another window, or a new one: it starts empty
}

/** Restores the session once at start: folder, tabs in order, the active tab, then prunes. */
export async function restoreSession(): Promise<void> {
  const scratch = useScratchStore.getState();
  await scratch.load();
  let launch: DeskLaunch | null = null;
  try {
    launch = ((await desk.launch()) as DeskLaunch | null) ?? null;
  } catch {
    launch = null;
  }
  useDeskStore.getState().setLaunch(launch);
  const chosen = await chooseSession(launch);
  if (!chosen) return;

  let folder: string | null = null;
  if (chosen.workspacePath) {
    await useWorkspaceStore.getState().openWorkspace(chosen.workspacePath);
    const workspace = useWorkspaceStore.getState();
    if (workspace.root === chosen.workspacePath && !workspace.error) folder = workspace.root;
  }

  const editor = useEditorStore.getState();
  const reopened: string[] = [];
  const opened: string[] = [];
  for (const path of chosen.openFiles ?? []) {
    if (isScratchPath(path)) {
      const buffer = useScratchStore.getState().get(scratchId(path));
      if (!buffer) continue;
      editor.setLoaded(path, buffer.content);
      editor.openScratch(path, buffer.name, 0);
      reopened.push(buffer.id);
      opened.push(path);
    } else if (folder) {
      editor.requestOpen(path, 0);
      opened.push(path);
    }
  }
  if (chosen.activeFile && opened.includes(chosen.activeFile)) {
    editor.setActive(chosen.activeFile, 0);
  }
  await useScratchStore.getState().prune(reopened);
}
