// The page's side of the desk: following the window list, sending this window's conversation
// counts, and the two moves between windows (switching to the window that holds a folder, opening
// a new one). Desk calls that fail leave the page acting on its own.

import { desk } from '../ipc/commands';
import { errorText, type Unlisten } from '../ipc/bridge';
import { useConversationStore } from '../agent/conversationStore';
import { useSettingsStore } from '../settings/settingsStore';
import { adoptHandedOver } from './handOver';
import { heldElsewhereText, useDeskStore, type DeskLaunch, type DeskWindows } from './deskStore';

export const COUNTS_DELAY_MS = 300;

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

type Counts = [conversations: number, working: number, waiting: number];

function conversationCounts(): Counts {
  const list = useConversationStore.getState().conversations;
  return [
    list.length,
    list.filter((c) => c.status === 'busy' || c.status === 'starting').length,
    list.filter((c) => c.pendingEdits.length > 0 || c.pendingCommands.length > 0).length,
  ];
}

/** Sends this window's counts to the desk 300 ms after they may have changed, when they did. */
function startCountsReporter(): Unlisten {
  let lastSent: Counts | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const report = () => {
    timer = null;
    const counts = conversationCounts();
    if (lastSent && counts.every((n, i) => n === lastSent![i])) return;
    lastSent = counts;
    desk.update(...counts).catch(() => undefined);
  };
  const unsubscribe = useConversationStore.subscribe(() => {
    if (!timer) timer = setTimeout(report, COUNTS_DELAY_MS);
  });
  report();
  return () => {
    unsubscribe();
    if (timer) clearTimeout(timer);
    timer = null;
  };
}

/** Follows the desk for the window's lifetime; the answer undoes every subscription. */
export async function initDeskListeners(): Promise<Unlisten> {
  const store = useDeskStore.getState();
  const undo: Unlisten[] = [];
  const subscriptions = await Promise.allSettled([
    desk.onWindows((payload) => useDeskStore.getState().apply(payload as DeskWindows)),
    desk.onSettingsChanged(() => void useSettingsStore.getState().load()),
    desk.onAdopt(adoptHandedOver),
  ]);
  for (const s of subscriptions) if (s.status === 'fulfilled') undo.push(s.value);
  undo.push(startCountsReporter());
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
