// Conversations moving between windows: taking the one another window hands over (desk:adopt), and
// sending one out to the window that holds a folder, or into that folder's saved conversations
// when no window holds it.

import { agent, desk } from '../ipc/commands';
import { logEvent, logFailure } from '../ipc/devlog';
import { findConversation, useConversationStore } from '../agent/conversationStore';
import { toStored } from '../agent/conversation';

export const NOT_A_CONVERSATION = 'that is not a conversation';
export const STILL_WORKING = 'the agent is still working — stop it before moving the conversation';

interface AdoptPayload {
  n?: unknown;
  record?: unknown;
}

/** Takes the conversation another window hands over and tells the desk whether it could. */
export function adoptHandedOver(payload: unknown): void {
  const { n, record } = (payload ?? {}) as AdoptPayload;
  if (typeof n !== 'number') return;
  const id = useConversationStore.getState().adoptConversation(record);
  if (id) logEvent('desk', 'info', 'A conversation moved here from another window');
  desk.adopted(n, id ? null : NOT_A_CONVERSATION).catch(logFailure('desk', 'answer a hand-over'));
}

/** Drops the conversation from this window without touching its saved outputs (they move too). */
function letGo(id: string): void {
  const store = useConversationStore.getState();
  store.closeConversation(id);
  useConversationStore.setState((s) => ({ closed: s.closed.filter((c) => c.id !== id) }));
}

/**
 * Moves the open conversation `id` to `folder`: to the window that holds it (through the desk),
 * else into the folder's saved conversations. Answers where it went; fails with a sentence.
 */
export async function moveConversationOut(
  id: string,
  folder: string,
): Promise<'window' | 'folder'> {
  const c = findConversation(id);
  if (!c) throw new Error('that conversation is not open in this window');
  if (c.status === 'busy' || c.status === 'starting') throw new Error(STILL_WORKING);
  const record: unknown = toStored(c);
  let holder: string | null = null;
  try {
    holder = await desk.where(folder);
  } catch {
    holder = null;
  }
  if (holder) {
    await desk.handoff(holder, record);
    letGo(id);
    return 'window';
  }
  const saved = await agent.sessionsLoad(folder);
  const list = (Array.isArray(saved) ? saved : []).filter(
    (s) => !(s && typeof s === 'object' && (s as { id?: unknown }).id === id),
  );
  await agent.sessionsSave(folder, [...list, record]);
  letGo(id);
  return 'folder';
}
