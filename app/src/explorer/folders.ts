// The page's folder lifecycle: opening from the picker, switching to another folder and closing,
// each guarded by the leave check that asks about unsaved files before their tabs go away.

import { create } from 'zustand';
import { projects } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { dialog, pathPlugin } from '../ipc/plugins';
import { logEvent, logFailure } from '../ipc/devlog';
import { baseName, samePath } from '../paths';
import { dirtyPaths, useEditorStore } from '../stores/editorStore';
import { focusIfOpenElsewhere } from '../desk/desk';
import { useWorkspaceStore } from '../stores/workspaceStore';

export type LeaveKind = 'close' | 'switch';

export interface PendingLeave {
  kind: LeaveKind;
  target: string | null;
  dirtyPaths: string[];
  error: string | null;
}

interface LeaveWorkspaceState {
  pending: PendingLeave | null;
  saving: boolean;
  /** Starts the leave check; resolves once the folder was left or the dialog opened. */
  begin(kind: LeaveKind, target?: string | null): Promise<void>;
  choose(choice: 'cancel' | 'discard' | 'saveAll'): Promise<void>;
}

function fileTabs(): string[] {
  const seen = new Set<string>();
  for (const pane of useEditorStore.getState().panes)
    for (const t of pane.tabs) if (!t.scratch) seen.add(t.path);
  return [...seen];
}

async function openAndRecord(path: string): Promise<void> {
  await useWorkspaceStore.getState().openWorkspace(path);
  if (useWorkspaceStore.getState().root === path)
    projects.add(path).catch(logFailure('app', 'add the folder to the recent folders'));
}

async function leave(kind: LeaveKind, target: string | null): Promise<void> {
  const editor = useEditorStore.getState();
  for (const path of fileTabs()) editor.closeInAllPanes(path);
  if (kind === 'close') await useWorkspaceStore.getState().closeWorkspace();
  else if (target) await openAndRecord(target);
}

export const useLeaveWorkspaceStore = create<LeaveWorkspaceState>((set, get) => ({
  pending: null,
  saving: false,

  begin: async (kind, target = null) => {
    const root = useWorkspaceStore.getState().root;
    if (kind === 'switch' && root && target && samePath(root, target)) return;
    if (kind === 'close' && !root) return;
    const dirty = dirtyPaths(useEditorStore.getState().panes, { includeScratch: false });
    if (dirty.length === 0) {
      await leave(kind, target);
      return;
    }
    set({ pending: { kind, target, dirtyPaths: dirty, error: null } });
  },

  choose: async (choice) => {
    const pending = get().pending;
    if (!pending || get().saving) return;
    if (choice === 'cancel') {
      set({ pending: null });
      return;
    }
    if (choice === 'saveAll') {
      set({ saving: true });
      await useEditorStore.getState().saveAllDirty();
      set({ saving: false });
      // Unsaved edits must survive leaving: with any file still dirty the folder stays open.
      const still = pending.dirtyPaths.filter((p) =>
        dirtyPaths(useEditorStore.getState().panes).includes(p),
      );
      if (still.length > 0) {
        set({
          pending: {
            ...pending,
            error: `Could not save: ${still.map((p) => baseName(p)).join(', ')}`,
          },
        });
        return;
      }
    }
    set({ pending: null });
    await leave(pending.kind, pending.target);
  },
}));

export function leaveDialogTitle(pending: PendingLeave, root: string | null): string {
  if (pending.kind === 'close') return `Close ${root ? baseName(root) : 'this folder'}?`;
  return `Switch to ${pending.target ? baseName(pending.target) : 'another folder'}?`;
}

export function leaveDialogText(count: number): string {
  const lead = count === 1 ? 'You have 1 unsaved file.' : `You have ${count} unsaved files.`;
  return `${lead} Its tabs close with the folder.`;
}

/** Opens a folder in this window unless it is open already or another window holds it. */
export async function switchToFolder(path: string): Promise<void> {
  const root = useWorkspaceStore.getState().root;
  if (root && samePath(root, path)) return;
  if (await focusIfOpenElsewhere(path)) return;
  if (useWorkspaceStore.getState().root) {
    await useLeaveWorkspaceStore.getState().begin('switch', path);
    return;
  }
  await openAndRecord(path);
}

export async function closeFolderChecked(): Promise<void> {
  await useLeaveWorkspaceStore.getState().begin('close');
}

/** Where the folder picker starts: the open folder, else the home folder (never "Recent"). */
async function pickerStart(): Promise<string | null> {
  const root = useWorkspaceStore.getState().root;
  if (root) return root;
  return pathPlugin.homeDir().catch(() => null);
}

export async function pickFolder(): Promise<void> {
  let picked: string | string[] | null;
  try {
    const start = await pickerStart();
    picked = await dialog.open({
      directory: true,
      multiple: false,
      title: 'Open Folder',
      ...(start ? { defaultPath: start } : {}),
    });
  } catch (e) {
    logEvent('app', 'warn', `the folder picker failed: ${errorText(e)}`);
    return;
  }
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (path) await switchToFolder(path);
}
