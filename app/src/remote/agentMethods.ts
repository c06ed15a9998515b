// The remote side driving the agent panel: listing, opening, starting and prompting conversations,
// answering their approvals and setting their policy. Each method does what the panel's own
// control does, through the same store operations, so the desk and the phone never disagree.

import { agent } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { useConversationStore, findConversation } from '../agent/conversationStore';
import {
  cancel,
  carryOnClaudeSession,
  newConversation,
  send,
  setAutoApprove,
  setParked,
} from '../agent/sessions';
import { acceptEdit, answerCommand, rejectEdit } from '../agent/sessionEvents';
import { commandCard } from '../agent/driving';
import { conversationMarkdown } from '../agent/turns/exportMarkdown';
import {
  offeredSessions,
  startedIn,
  sessionTitle,
  type ClaudeSessionRow,
} from '../agent/claudeSessions';
import { normaliseMode, normaliseReliance } from '../agent/conversation';
import { moveConversationOut, STILL_WORKING } from '../desk/handOver';
import { baseName } from '../paths';
import type { Conversation, PermissionOutcome } from '../agent/types';
import { RemoteError, type RemoteContext, type RemoteParams } from './context';
import { fitOpenedTurns } from './fitTurns';
import { conversationCost, conversationGates, conversationRow, remoteTurn } from './shapes';

export const BUSY = 'the agent is still working — wait for it, or stop it first';
export const ENDED = 'this conversation has ended on the desk';

const store = () => useConversationStore.getState();
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const row = (c: Conversation) => conversationRow(c, store().activeId);
const working = (c: Conversation) => c.status === 'busy' || c.status === 'starting';
const ended = (c: Conversation) =>
  c.status === 'failed' || c.status === 'exited' || c.status === 'stopped';

/** The open conversation the request names, or the sentence that says why there is none. */
export function namedConversation(params: RemoteParams): Conversation {
  const id = text(params.conversation);
  if (!id) throw new RemoteError('which conversation?');
  const c = findConversation(id);
  if (!c) throw new RemoteError('that conversation is not open on the desk');
  return c;
}

export function listConversations() {
  const s = store();
  return {
    active: s.activeId,
    conversations: s.conversations.map(row),
    loading: s.hydrating,
  };
}

export function openConversation(_ctx: RemoteContext, params: RemoteParams) {
  const c = namedConversation(params);
  store().select(c.id);
  const now = findConversation(c.id) ?? c;
  return {
    conversation: row(now),
    turns: fitOpenedTurns(now.turns.map(remoteTurn)),
    gates: conversationGates(now),
    cost: conversationCost(now),
  };
}

/** Resolves once the conversation's draft is no longer `draft` (the send took it) or it is gone. */
function draftTaken(id: string, draft: string): Promise<void> {
  return new Promise((resolve) => {
    const check = () => {
      const c = findConversation(id);
      if (!c || c.draft !== draft) {
        unsubscribe();
        resolve();
      }
    };
    const unsubscribe = useConversationStore.subscribe(check);
    check();
  });
}

/**
 * Sends `prompt` as the conversation's next turn without losing what the user was typing there:
 * their draft is kept aside and put back when the send left the composer empty. Answers once the
 * turn has started, not when it ends.
 */
export async function sendForRemote(id: string, prompt: string, prePrompt = true): Promise<void> {
  const kept = findConversation(id)?.draft ?? '';
  store().setDraft(id, prompt);
  const sending = send(id, { prePrompt });
  await Promise.race([sending, draftTaken(id, prompt)]);
  const after = findConversation(id);
  if (after && after.draft === '' && kept) store().setDraft(id, kept);
}

export async function promptConversation(_ctx: RemoteContext, params: RemoteParams) {
  const c = namedConversation(params);
  const prompt = text(params.text).trim();
  if (!prompt) throw new RemoteError('nothing to send');
  if (working(c)) throw new RemoteError(BUSY);
  if (ended(c)) throw new RemoteError(c.error || ENDED);
  await sendForRemote(c.id, prompt);
  return { ok: true };
}

export async function startConversation(_ctx: RemoteContext, params: RemoteParams) {
  if (!store().agents) await store().loadAgents();
  const agents = store().agents ?? [];
  const agentId = text(params.agentId) || undefined;
  if (agentId) {
    const entry = agents.find((a) => a.id === agentId);
    if (!entry) throw new RemoteError('this desk has no such agent');
    if (!entry.available) {
      throw new RemoteError(
        `${entry.name} is not available on this machine: ${entry.description ?? ''}`,
      );
    }
  }
  const reliance = Number.isInteger(params.reliance)
    ? normaliseReliance(params.reliance)
    : undefined;
  let id: string | null = null;
  try {
    id = await newConversation({
      agentId,
      model: typeof params.model === 'string' ? params.model : undefined,
      effort: typeof params.effort === 'string' ? params.effort : undefined,
      reliance,
      mode: params.mode === undefined ? undefined : normaliseMode(params.mode),
      inheritAutoApprove: false,
    });
  } catch {
    id = null;
  }
  if (!id) throw new RemoteError('the desk could not start a conversation');
  const prompt = text(params.prompt).trim();
  if (prompt && findConversation(id)?.status === 'idle') {
    await sendForRemote(id, prompt, params.prePrompt !== false);
  }
  const c = findConversation(id);
  return { conversation: id, status: c?.status ?? null, error: c?.error ?? null };
}

export function renameConversation(_ctx: RemoteContext, params: RemoteParams) {
  const c = namedConversation(params);
  store().renameConversation(c.id, text(params.title));
  return { title: findConversation(c.id)?.title ?? c.title };
}

export function closeConversation(_ctx: RemoteContext, params: RemoteParams) {
  store().closeConversation(namedConversation(params).id);
  return { ok: true };
}

export function listClosed() {
  return {
    conversations: store().closed.map((c) => ({ ...row(c), closedAt: c.closedAt })),
  };
}

const closedOne = (params: RemoteParams) => {
  const id = text(params.conversation);
  if (!id) throw new RemoteError('which conversation?');
  return store().closed.find((c) => c.id === id) ?? null;
};

export function reopenConversation(_ctx: RemoteContext, params: RemoteParams) {
  const c = closedOne(params);
  if (!c) throw new RemoteError('that conversation is not in Closed');
  store().reopenConversation(c.id);
  const open = findConversation(c.id);
  return { conversation: open ? row(open) : null };
}

export function deleteConversation(_ctx: RemoteContext, params: RemoteParams) {
  const c = closedOne(params);
  if (!c) throw new RemoteError('only a closed conversation can be deleted');
  store().deleteClosed(c.id);
  return { ok: true };
}

export async function moveConversation(ctx: RemoteContext, params: RemoteParams) {
  const c = namedConversation(params);
  const folder = ctx.handles.resolve('p', params.project);
  if (!folder) throw new RemoteError('that project is not one this desk offered');
  if (working(c)) throw new RemoteError(STILL_WORKING);
  await moveConversationOut(c.id, folder);
  return { ok: true, project: baseName(folder) };
}

export function exportConversation(_ctx: RemoteContext, params: RemoteParams) {
  const c = namedConversation(params);
  if (params.turn === undefined || params.turn === null) {
    return { markdown: conversationMarkdown(c) };
  }
  // A turn index may come as digits in a text, as a phone's form field sends it.
  const index =
    typeof params.turn === 'string' && /^\d+$/.test(params.turn)
      ? Number(params.turn)
      : params.turn;
  const turn = Number.isInteger(index) ? c.turns[index as number] : undefined;
  if (!turn) throw new RemoteError('that turn is not in this conversation');
  const texts = turn.blocks.flatMap((b) => (b.kind === 'text' ? [b.text] : []));
  return { text: texts.join('\n\n') };
}

export async function listClaudeSessions(ctx: RemoteContext) {
  const root = ctx.root();
  if (!root) return { sessions: [] };
  const rows = (await agent.claudeSessions(root)) as unknown as ClaudeSessionRow[];
  const s = store();
  const known = new Set([...s.conversations, ...s.closed].map((c) => c.id));
  return {
    sessions: offeredSessions(Array.isArray(rows) ? rows : [], known).map((r) => ({
      id: r.id,
      title: sessionTitle(r),
      titleSource: r.titleSource,
      firstPrompt: r.firstPrompt,
      startedIn: startedIn(r.entrypoint),
      gitBranch: r.gitBranch,
      lastAt: r.lastAt,
      maybeOpen: Date.now() - r.lastAt < 10 * 60_000,
    })),
  };
}

export async function carryOnSession(ctx: RemoteContext, params: RemoteParams) {
  const session = text(params.session);
  const refused = new RemoteError('the desk could not carry that session on');
  if (!session) throw refused;
  const through = params.through === 'tolvar' ? 'tolvar' : 'claude';
  let opened: string;
  try {
    const root = ctx.root();
    const rows = root ? ((await agent.claudeSessions(root)) as unknown as ClaudeSessionRow[]) : [];
    const found = Array.isArray(rows) ? rows.find((r) => r.id === session) : undefined;
    opened = await carryOnClaudeSession(session, found, through);
  } catch (e) {
    throw new RemoteError(`${refused.message}: ${errorText(e)}`);
  }
  const c = findConversation(opened);
  if (!c) throw refused;
  return { conversation: c.id, row: row(c) };
}

export function cancelTurn(_ctx: RemoteContext, params: RemoteParams) {
  cancel(namedConversation(params).id);
  return { ok: true };
}

export async function answerGate(_ctx: RemoteContext, params: RemoteParams) {
  const c = namedConversation(params);
  const requestId = params.requestId;
  if (typeof requestId !== 'number') throw new RemoteError('which request?');
  const verdict = text(params.verdict);
  if (params.kind === 'edit') {
    if (!c.pendingEdits.some((e) => e.requestId === requestId)) {
      throw new RemoteError('which request?');
    }
    if (verdict === 'accept') await acceptEdit(c.id, requestId);
    else if (verdict === 'reject') await rejectEdit(c.id, requestId);
    else throw new RemoteError('accept or reject?');
    return { ok: true };
  }
  if (params.kind === 'command') {
    const cmd = c.pendingCommands.find((p) => p.requestId === requestId);
    if (!cmd) throw new RemoteError('which request?');
    const wanted = (verdict === 'accept' ? 'allow_once' : verdict) as PermissionOutcome;
    const offered = commandCard(cmd).choices.some((ch) => ch.outcome === wanted);
    // Only what the card offers runs anything: a risky command asked to be allowed for the
    // conversation is not run once instead.
    await answerCommand(c.id, requestId, offered ? wanted : 'reject');
    return { ok: true };
  }
  throw new RemoteError('a gate is an edit or a command');
}

export function applyPolicy(_ctx: RemoteContext, params: RemoteParams) {
  const c = namedConversation(params);
  const s = store();
  if (typeof params.edits === 'boolean') setAutoApprove(c.id, 'edits', params.edits);
  if (typeof params.commands === 'boolean') setAutoApprove(c.id, 'commands', params.commands);
  if (typeof params.model === 'string') s.setModel(c.id, params.model);
  if (typeof params.effort === 'string') s.setEffort(c.id, params.effort);
  if (params.mode !== undefined) s.setMode(c.id, normaliseMode(params.mode));
  if (Number.isInteger(params.reliance)) s.setReliance(c.id, normaliseReliance(params.reliance));
  if (typeof params.parked === 'boolean') setParked(c.id, params.parked);
  const now = findConversation(c.id) ?? c;
  const answer: Record<string, unknown> = {
    edits: now.autoApproveEdits,
    commands: now.autoApproveCommands,
  };
  if (params.mode !== undefined) answer.mode = now.mode;
  if (params.reliance !== undefined) answer.reliance = now.reliance;
  if (params.parked !== undefined) answer.parked = now.parked;
  return answer;
}
