// The close handshake: the desktop program asks, the page acknowledges at once, then closes the
// window itself after the user has decided about unsaved files.

import { create } from 'zustand';
import { lifecycle, windowControl } from '../ipc/commands';
import { logFailure } from '../ipc/devlog';
import { dirtyPaths, useEditorStore, type SaveFailure } from '../stores/editorStore';
import { saveSession } from '../stores/session';
import { flushWriters } from '../agent/persistence';

export type CloseChoice = 'cancel' | 'discard' | 'saveAll';

interface CloseDialog {
  count: number;
  saving: boolean;
  failures: SaveFailure[];
}

interface CloseState {
  dialog: CloseDialog | null;
  request(): Promise<void>;
  choose(choice: CloseChoice): Promise<void>;
}

// A save that hangs must not keep the window open for ever.
const CONVERSATION_FLUSH_LIMIT_MS = 10_000;

/** The conversations' pending and running writes finish before the window goes. */
async function flushConversations(): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>(
    (resolve) => (timer = setTimeout(resolve, CONVERSATION_FLUSH_LIMIT_MS)),
  );
  await Promise.race([
    flushWriters().catch(logFailure('agent', 'write the conversations before closing')),
    limit,
  ]);
  clearTimeout(timer);
}

async function closeWindow(): Promise<void> {
  // A failing session save must not keep the window open.
  await saveSession().catch(logFailure('app', 'save the session before closing'));
  await flushConversations();
  await windowControl.forceClose().catch(logFailure('window', 'close the window'));
}

export const useCloseStore = create<CloseState>((set, get) => ({
  dialog: null,

  request: async () => {
    // Acknowledge first: the desktop program closes on its own when no answer comes in time.
    await lifecycle.closeAck().catch(logFailure('window', 'acknowledge the close'));
    const dirty = dirtyPaths(useEditorStore.getState().panes);
    if (dirty.length === 0) {
      // Nothing to ask about, but the scratch buffers' pending writes and the session still go.
      await closeWindow();
      return;
    }
    set({ dialog: { count: dirty.length, saving: false, failures: [] } });
  },

  choose: async (choice) => {
    const dialog = get().dialog;
    if (!dialog || dialog.saving) return;
    if (choice === 'cancel') {
      set({ dialog: null });
      return;
    }
    if (choice === 'discard') {
      set({ dialog: null });
      await closeWindow();
      return;
    }
    set({ dialog: { ...dialog, saving: true, failures: [] } });
    const failures = await useEditorStore.getState().saveAllDirty();
    if (failures.length > 0) {
      // Closing now would lose those edits: stay open and say which files were not saved.
      const count = dirtyPaths(useEditorStore.getState().panes).length;
      set({ dialog: { count, saving: false, failures } });
      return;
    }
    set({ dialog: null });
    await closeWindow();
  },
}));

export function closeDialogText(count: number): string {
  return count === 1 ? 'You have 1 unsaved file.' : `You have ${count} unsaved files.`;
}
