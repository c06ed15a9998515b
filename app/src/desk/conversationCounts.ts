// This window's conversation counts for the desk's window list, sent with the agent side once the
// conversations are loaded.

import { desk } from '../ipc/commands';
import type { Unlisten } from '../ipc/bridge';
import { useConversationStore } from '../agent/conversationStore';

export const COUNTS_DELAY_MS = 300;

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
export function startCountsReporter(): Unlisten {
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
