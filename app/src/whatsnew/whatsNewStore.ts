// The release notes of the running build: shown once after an update (a toast that leads to the
// dialog) and on request (Help: What's New, About's "What's new").

import { create } from 'zustand';
import { app } from '../ipc/commands';
import { errorText } from '../ipc/bridge';

export const SEEN_VERSION_KEY = 'qor.whatsNew.seenVersion';
export const TOAST_MS = 30_000;

export interface ReleaseNotes {
  version: string;
  notes: string;
}

interface WhatsNewState {
  notes: ReleaseNotes | null;
  loading: boolean;
  toast: string | null; // the version the toast announces
  open: boolean;
  error: string | null;
  openDialog(): Promise<void>;
  close(): void;
  hideToast(): void;
}

const blank = (text: string) => text.trim() === '';

function asNotes(value: unknown): ReleaseNotes | null {
  const v = value as Partial<ReleaseNotes> | null;
  return v && typeof v.version === 'string' && typeof v.notes === 'string'
    ? { version: v.version, notes: v.notes }
    : null;
}

let toastTimer: ReturnType<typeof setTimeout> | null = null;

export const useWhatsNewStore = create<WhatsNewState>((set, get) => ({
  notes: null,
  loading: false,
  toast: null,
  open: false,
  error: null,
  async openDialog() {
    set({ open: true, toast: null });
    if (get().notes || get().loading) return;
    set({ loading: true, error: null });
    try {
      const notes = asNotes(await app.whatsNew(true));
      if (notes && !blank(notes.notes)) set({ notes });
      else set({ error: 'No release notes are stored for this build.' });
    } catch (e) {
      set({ error: `Could not fetch the release notes: ${errorText(e)}` });
    } finally {
      set({ loading: false });
    }
  },
  close: () => set({ open: false }),
  hideToast: () => set({ toast: null }),
}));

/** Once per page start: after an update, the running version's notes as a toast. */
export async function showNotesAfterUpdate(): Promise<void> {
  let version: string;
  try {
    version = (await app.buildInfo()).version;
  } catch {
    return;
  }
  const seen = localStorage.getItem(SEEN_VERSION_KEY);
  if (seen === version) return;
  localStorage.setItem(SEEN_VERSION_KEY, version);
  if (seen === null) return; // a first run: nothing was updated
  let notes: ReleaseNotes | null = null;
  try {
    notes = asNotes(await app.whatsNew(true));
  } catch {
    return;
  }
  if (!notes || blank(notes.notes)) return;
  useWhatsNewStore.setState({ notes, toast: version });
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => useWhatsNewStore.getState().hideToast(), TOAST_MS);
}
