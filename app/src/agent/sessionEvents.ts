// What running sessions report (streamed updates, state changes, command output) and ask (edit
// and command approvals), folded into the conversation of the session, and the user's answers to
// what they ask. Edits waiting for an answer are also drawn in the editor as proposals.

import { agent, windowControl } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { logEvent, logFailure } from '../ipc/devlog';
import { useProposalStore } from '../editor/proposalStore';
import { findConversation, updateConversation, useConversationStore } from './conversationStore';
import { withdrawalNotice } from './driving';
import { absolute, showFile } from './editorLink';
import {
  foldAutoPermission,
  foldCommandOutput,
  foldPermission,
  foldState,
  foldUpdate,
  firstChangedLine,
  markApplied,
  type PermissionPayload,
} from './fold';
import { useAgentLayoutStore } from './layoutStore';
import { takeRelayed } from './review/relayed';
import { withdrawProposals } from './sessionEnd';
import { legById, legConversation, legState, tapUpdate } from './tolvar/legs';
import type { Conversation, PermissionOutcome } from './types';

/** Draws the window's attention when the user is elsewhere. */
export function askAttention(): void {
  if (typeof document !== 'undefined' && !document.hasFocus()) {
    windowControl.attention().catch(logFailure('window', "ask for the user's attention"));
  }
}

function proposeEdits(c: Conversation): void {
  const store = useProposalStore.getState();
  for (const e of c.pendingEdits) {
    const path = absolute(e.path);
    if (store.byPath[path]?.requestId === `${c.id}:${e.requestId}`) continue;
    store.propose({
      path,
      oldText: e.oldText,
      newText: e.newText,
      reason: e.reason,
      requestId: `${c.id}:${e.requestId}`,
      accept: () => void acceptEdit(c.id, e.requestId),
      reject: () => void rejectEdit(c.id, e.requestId),
    });
  }
}

// ---- what sessions report ----

/** The conversation a session's events belong to: its own, or the one a Tolvar leg runs under. */
const ownerOf = (sessionId: string) => legConversation(sessionId) ?? sessionId;

export function applyUpdate(from: string, update: unknown): void {
  const leg = legById(from);
  const raw = leg ? tapUpdate(leg, update) : update;
  if (raw === null) return;
  const sessionId = ownerOf(from);
  const c = findConversation(sessionId);
  if (!c) return;
  const folded = foldUpdate(c, raw);
  if (folded.log) logEvent('agent', folded.log.level, folded.log.message);
  if (folded.conversation !== c) updateConversation(sessionId, () => folded.conversation);
  const layout = useAgentLayoutStore.getState();
  if (folded.toolCall && useConversationStore.getState().activeId === sessionId && layout.stageCost)
    layout.closeStageCost();
  showFile(folded.show, true);
}

export function applyPermission(payload: PermissionPayload): void {
  const c = findConversation(ownerOf(payload.sessionId));
  if (!c) return;
  const d = (payload.detail ?? {}) as { path?: unknown };
  const relayed =
    payload.kind === 'edit' &&
    payload.sessionId === c.id &&
    typeof d.path === 'string' &&
    takeRelayed(c.id, d.path);
  const folded = foldPermission(c, payload, relayed);
  updateConversation(c.id, () => folded.conversation);
  proposeEdits(folded.conversation);
  showFile(folded.show, false);
  askAttention();
}

export function applyAutoPermission(payload: Omit<PermissionPayload, 'requestId'>): void {
  const c = findConversation(ownerOf(payload.sessionId));
  if (!c) return;
  const folded = foldAutoPermission(c, payload);
  updateConversation(c.id, () => folded.conversation);
  showFile(folded.show, false);
}

export function applyCommandOutput(sessionId: string, stream: unknown, text: unknown): void {
  updateConversation(ownerOf(sessionId), (c) => foldCommandOutput(c, stream, text));
}

export function applyState(sessionId: string, state: string, error?: string | null): void {
  logEvent(
    'agent',
    state === 'failed' ? 'error' : 'info',
    `state ${state}${error ? `: ${error}` : ''} (${sessionId.slice(0, 8)})`,
  );
  // A leg's ended states only mark the leg dead; the conversation goes on without it.
  const leg = legById(sessionId);
  if (leg) return legState(leg, state);
  const c = findConversation(sessionId);
  if (!c) return;
  const next = foldState(c, state, error);
  if (next.pendingEdits.length === 0 && c.pendingEdits.length > 0) withdrawProposals(c);
  updateConversation(sessionId, () => next);
}

// ---- the user's answers ----

export async function acceptEdit(id: string, requestId: number): Promise<void> {
  const c = findConversation(id);
  const edit = c?.pendingEdits.find((e) => e.requestId === requestId);
  if (!c || !edit) return;
  let answered = true;
  try {
    await agent.respondPermission(edit.sessionId ?? id, requestId, 'allow_once');
  } catch (error) {
    // The session that asked is gone: the card goes, but nothing reached the file.
    answered = false;
    logEvent('agent', 'warn', `could not answer the edit of ${edit.path}: ${errorText(error)}`);
  }
  withdrawProposals(c, [requestId]);
  updateConversation(id, (x) => {
    const next = { ...x, pendingEdits: x.pendingEdits.filter((e) => e.requestId !== requestId) };
    return answered ? markApplied(next, edit.path, false) : next;
  });
  if (answered) {
    showFile({ path: edit.path, line: firstChangedLine(edit.oldText, edit.newText) }, false);
  }
}

export async function rejectEdit(id: string, requestId: number): Promise<void> {
  const c = findConversation(id);
  const edit = c?.pendingEdits.find((e) => e.requestId === requestId);
  if (!c || !edit) return;
  await agent
    .respondPermission(edit.sessionId ?? id, requestId, 'reject')
    .catch(logFailure('agent', 'answer the rejection of an edit'));
  withdrawProposals(c, [requestId]);
  updateConversation(id, (x) => ({
    ...x,
    pendingEdits: x.pendingEdits.filter((e) => e.requestId !== requestId),
  }));
}

export async function acceptAllEdits(id: string): Promise<void> {
  for (const e of findConversation(id)?.pendingEdits ?? []) await acceptEdit(id, e.requestId);
}

export async function answerCommand(
  id: string,
  requestId: number,
  outcome: PermissionOutcome,
): Promise<void> {
  const c = findConversation(id);
  const cmd = c?.pendingCommands.find((p) => p.requestId === requestId);
  if (!c || !cmd) return;
  await agent
    .respondPermission(cmd.sessionId ?? id, requestId, outcome)
    .catch(logFailure('agent', 'answer a command approval'));
  updateConversation(id, (x) => ({
    ...x,
    pendingCommands: x.pendingCommands.filter((p) => p.requestId !== requestId),
  }));
}

/**
 * Rejects the approvals a finished turn left open and leaves a notice saying so. Edits the page
 * queued from a Copilot answer stay: they are reviewed after the turn by design.
 */
export function withdrawOpenApprovals(id: string): void {
  const c = findConversation(id);
  if (!c) return;
  const edits = c.pendingEdits.filter((e) => !e.relayed);
  if (edits.length === 0 && c.pendingCommands.length === 0) return;
  const all = [...edits, ...c.pendingCommands];
  for (const p of all) {
    agent
      .respondPermission(p.sessionId ?? c.id, p.requestId, 'reject')
      .catch(logFailure('agent', 'withdraw an approval left open'));
  }
  logEvent(
    'agent',
    'info',
    `withdrew ${all.length} approval card(s) left open when the turn ended`,
  );
  const notice = withdrawalNotice(edits, c.pendingCommands);
  withdrawProposals(
    c,
    edits.map((e) => e.requestId),
  );
  updateConversation(id, (x) => {
    const turns = [...x.turns];
    for (let i = turns.length - 1; i >= 0; i--) {
      if (turns[i].role !== 'agent') continue;
      turns[i] = { ...turns[i], blocks: [...turns[i].blocks, { kind: 'notice', text: notice }] };
      break;
    }
    return {
      ...x,
      turns,
      pendingEdits: x.pendingEdits.filter((e) => e.relayed),
      pendingCommands: [],
    };
  });
}
