// Sending a message other than the draft (a "Try again" offer): the user's own draft is kept
// aside and put back once the message has gone.

import { findConversation, useConversationStore } from '../conversationStore';
import { send } from '../sessions';

export async function sendText(id: string, text: string): Promise<void> {
  const store = useConversationStore.getState();
  const kept = findConversation(id)?.draft ?? '';
  store.setDraft(id, text);
  try {
    await send(id, { prePrompt: false });
  } finally {
    const now = findConversation(id);
    if (now && now.draft === '') useConversationStore.getState().setDraft(id, kept);
  }
}
