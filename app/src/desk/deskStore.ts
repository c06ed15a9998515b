// This window's view of the desk: the other windows of the same user, how this one was started,
// and the one-line notice shown over the workbench.

import { create } from 'zustand';
import { isWindowsPath } from '../paths';

export interface WindowInfo {
  id: string;
  pid: number;
  openedAt: number;
  root: string | null;
  name: string;
  conversations: number;
  working: number;
  waiting: number;
  ready: boolean;
}

/** How this window was started (`desk_launch`). */
export interface DeskLaunch {
  window: string;
  first: boolean;
  workspace: string | null;
  newWindow: boolean;
}

/** A desk:windows payload or a `desk_windows` answer. */
export interface DeskWindows {
  host?: string | null;
  me?: string | null;
  windows?: WindowInfo[];
}

export const NOTICE_MS = 5000;

/** The notice for a folder held by another window (`name` of that window, when known). */
export function heldElsewhereText(name?: string | null): string {
  return `${name || 'That folder'} is open in another window — switched to it.`;
}

/**
 * The comparison form of a folder: forward slashes and no trailing slash. Only a Windows path
 * ignores case: here two folders differing in case are two folders.
 */
export function rootKey(path: string): string {
  const windows = isWindowsPath(path);
  let key = windows ? path.replace(/\\/g, '/') : path;
  while (key.length > 1 && key.endsWith('/')) key = key.slice(0, -1);
  return windows ? key.toLowerCase() : key;
}

interface DeskState {
  me: string | null;
  host: string | null;
  windows: WindowInfo[];
  launch: DeskLaunch | null;
  notice: string | null;
  apply(payload: DeskWindows | null | undefined): void;
  /** The other window whose folder is `path`, if any. */
  holderOf(path: string): WindowInfo | undefined;
  /** Shows the notice, replacing any; it clears 5 s after the last call. */
  say(text: string): void;
  dismiss(): void;
  setLaunch(launch: DeskLaunch | null): void;
}

let noticeTimer: ReturnType<typeof setTimeout> | null = null;

function stopNoticeTimer(): void {
  if (noticeTimer) clearTimeout(noticeTimer);
  noticeTimer = null;
}

export const useDeskStore = create<DeskState>((set, get) => ({
  me: null,
  host: null,
  windows: [],
  launch: null,
  notice: null,

  apply: (payload) => {
    if (!payload || typeof payload !== 'object') return;
    set({
      me: payload.me ?? get().me,
      host: payload.host ?? get().host,
      windows: Array.isArray(payload.windows) ? payload.windows : get().windows,
    });
  },

  holderOf: (path) => {
    const { me, windows } = get();
    const key = rootKey(path);
    return windows.find((w) => w.id !== me && w.root != null && rootKey(w.root) === key);
  },

  say: (text) => {
    stopNoticeTimer();
    set({ notice: text });
    noticeTimer = setTimeout(() => {
      noticeTimer = null;
      set({ notice: null });
    }, NOTICE_MS);
  },

  dismiss: () => {
    stopNoticeTimer();
    set({ notice: null });
  },

  setLaunch: (launch) => set({ launch }),
}));
