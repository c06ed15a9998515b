// When a session runs, and ending it: a conversation that leaves the open list (closed, or its
// folder unbound) stops its session and takes back the changes it proposed in the editor. Kept
// apart from the stores so that both the conversation list and the session driving can use it.

import { agent } from '../ipc/commands';
import { logFailure } from '../ipc/devlog';
import { useProposalStore } from '../editor/proposalStore';
import { releasePaneOf } from '../copilot/steps/queue';
import { cancelApi } from './api/agent';
import { cancelRelay } from './copilot/relay';
import { cancelTolvar, forgetTolvar } from './tolvar/turnLoader';
import type { Conversation } from './types';

export const live = (c: Conversation) =>
  c.status === 'idle' || c.status === 'busy' || c.status === 'starting';

// A session whose sign-in is still required has started and runs on until it is stopped.
const signInPending = (c: Conversation) => c.status === 'failed' && c.init !== null;

/** Ends a conversation's session, whatever state it is in, and takes back its editor proposals. */
export function endSession(c: Conversation): void {
  // The turns the page runs itself (Tolvar, the relay, the API loop) have no process to stop: they
  // end on their own flag, and the Copilot pane a turn holds goes back to the others at once.
  if (c.agentId === 'tolvar') cancelTolvar(c.id);
  else if (c.agentId === 'copilot') cancelRelay(c.id);
  else if (c.init?.inProcess) cancelApi(c.id);
  releasePaneOf(c.id);
  if (live(c))
    agent.cancel(c.id).catch(logFailure('agent', 'cancel the turn of a conversation that ends'));
  if (live(c) || signInPending(c))
    agent.stop(c.id).catch(logFailure('agent', 'stop the session of a conversation that ends'));
  // A Tolvar conversation's Claude and Osprine sessions are legs of their own, not `c.id`.
  if (c.agentId === 'tolvar') forgetTolvar(c.id);
  withdrawProposals(c);
}

/** Takes back the conversation's editor proposals: all of them, or those of `requestIds`. */
export function withdrawProposals(c: Conversation, requestIds?: number[]): void {
  const store = useProposalStore.getState();
  for (const [path, p] of Object.entries(store.byPath)) {
    if (!p.requestId.startsWith(`${c.id}:`)) continue;
    const rid = Number(p.requestId.slice(c.id.length + 1));
    if (!requestIds || requestIds.includes(rid)) store.withdraw(path);
  }
}
