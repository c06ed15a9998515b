// The page's side of the desk: following the window list, and the two moves between windows
// (switching to the window that holds a folder, opening a new one); this window's conversation
// counts are sent with the agent side (conversationCounts.ts). Desk calls that fail leave the page
// acting on its own.

import { desk } from '../ipc/commands';
import { errorText, type Unlisten } from '../ipc/bridge';
import { useSettingsStore } from '../settings/settingsStore';
import { withLaterSide } from '../workbench/laterSide';
import { heldElsewhereText, useDeskStore, type DeskLaunch, type DeskWindows } from './deskStore';

/**
 * When another window holds `path`, brings that window forward, says so, and answers true. A desk
 * that cannot answer counts as no other window.
 */
export async function focusIfOpenElsewhere(path: string): Promise<boolean> {
  let holder: string | null = null;
  try {
    holder = await desk.where(path);
  } catch {
    holder = null;
  }
  if (!holder) return false;
  desk.focus(holder).catch(() => undefined);
  const store = useDeskStore.getState();
  store.say(heldElsewhereText(store.windows.find((w) => w.id === holder)?.name));
  return true;
}

/** Opens `path` (none: an empty window) in a new window, or switches to the window holding it. */
export async function openInNewWindow(path: string | null): Promise<void> {
  const store = useDeskStore.getState();
  const holder = path ? store.holderOf(path) : undefined;
  if (holder) {
    desk.focus(holder.id).catch(() => undefined);
    store.say(heldElsewhereText(holder.name));
    return;
  }
  try {
    await desk.openWindow(path, false);
  } catch (e) {
    useDeskStore.getState().say(`Could not open a new window: ${errorText(e)}`);
  }
}

/** Follows the desk for the window's lifetime; the answer undoes every subscription. */
export async function initDeskListeners(): Promise<Unlisten> {
  const store = useDeskStore.getState();
  const undo: Unlisten[] = [];
  const subscriptions = await Promise.allSettled([
    desk.onWindows((payload) => useDeskStore.getState().apply(payload as DeskWindows)),
    desk.onSettingsChanged(() => void useSettingsStore.getState().load()),
    // A conversation handed over from another window is taken in by the agent side, loaded for it.
    desk.onAdopt((payload) => withLaterSide((side) => side.adoptHandedOver(payload))),
  ]);
  for (const s of subscriptions) if (s.status === 'fulfilled') undo.push(s.value);
  desk.launch().then(
    (launch) => useDeskStore.getState().setLaunch((launch as DeskLaunch | null) ?? null),
    () => useDeskStore.getState().setLaunch(null),
  );
  desk.windows().then(
    (windows) => store.apply(windows as DeskWindows),
    () => undefined,
  );
  return () => {
    for (const u of undo.splice(0)) u();
    useDeskStore.getState().dismiss();
  };
}
