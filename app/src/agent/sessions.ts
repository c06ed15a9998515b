// Driving the agent sessions of the conversations: starting one with a new conversation, resuming
// a dormant one, sending a turn and cancelling it, the policy a session enforces, and putting idle
// sessions to sleep. What sessions report and ask is folded in by sessionEvents.ts.

import { agent } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { logEvent, logFailure } from '../ipc/devlog';
import { useSettingsStore } from '../settings/settingsStore';
import { readGuardrails } from '../settings/settingsRecord';
import {
  withTurnBegun,
  cleanTitle,
  isOrchestrated,
  makeConversation,
  nextTurnId,
  normaliseReliance,
  setError,
} from './conversation';
import {
  conversationRoot,
  findConversation,
  updateConversation,
  useConversationStore,
} from './conversationStore';
import { extractMentions, refusalDraft, type Refusal } from './driving';
import { currentEditorContext, pushEditorContext } from './editorLink';
import { useAgentLayoutStore } from './layoutStore';
import { buildPrePrompt, claudeBudgetOptions, memoryBlockFor } from './promptAdditions';
import { useSessionCacheStore } from './sessionCache';
import { live } from './sessionEnd';
import { askAttention, withdrawOpenApprovals } from './sessionEvents';
import type {
  AgentEntry,
  AgentInit,
  Block,
  Conversation,
  ConversationMode,
  Guardrails,
} from './types';
import {
  carriedSessionIds,
  carryOnNote,
  sessionTitle,
  transcriptTurns,
  type ClaudeSessionRow,
  type ClaudeTranscriptItem,
} from './claudeSessions';
import { FAMILY_ALIASES, resolveAlias } from './claudeModels';
import { useClaudeModelsStore } from './claudeModelsStore';
import { apiHistory, cancelApi, runApi, setApiHistory } from './api/agent';
import { applyUpdate } from './sessionEvents';
import { legHost } from './tolvar/host';
import { allowOnLegs, parkLegs } from './tolvar/legs';
import { offerClaudeError } from './tolvar/relianceStore';
import { cancelTolvar, runTolvarTurn } from './tolvar/turnLoader';
import { cancelRelay, runRelayTurn } from './copilot/relay';

const CLAUDE_CLI = 'claude-cli';
const TOLVAR = 'tolvar';
const COPILOT = 'copilot';

/** The model a prompt names: a family alias goes to Claude Code as the model its list gives it. */
function claudeCodeModel(c: Conversation): string {
  if (c.agentId !== CLAUDE_CLI || !FAMILY_ALIASES.includes(c.model)) return c.model;
  return resolveAlias(c.model, useClaudeModelsStore.getState().cli?.models ?? null);
}

export const ASLEEP_NOTE =
  'Asleep to save memory. Send a message and it picks up where it left off.';
export const FRESH_MEMORY_NOTE =
  "The agent's memory starts fresh; the transcript above is yours to read.";
export const COPILOT_RESUME_NOTE =
  'Copilot picks up in a new conversation; the transcript above is yours to read.';

const SLEEP_AFTER_MS = 10 * 60_000;

export interface NewConversationOptions {
  agentId?: string;
  model?: string;
  effort?: string;
  reliance?: number;
  mode?: ConversationMode;
  title?: string;
  prompt?: string;
  prePrompt?: boolean;
  /**
   * Whether auto-approve of edits and commands comes from the active conversation (the default).
   * A conversation started from outside the desk never inherits it: nobody at the desk asked.
   */
  inheritAutoApprove?: boolean;
}

const settings = () => useSettingsStore.getState().settings;
const conversations = () => useConversationStore.getState();
const agentName = (c: Conversation, entry?: AgentEntry) =>
  c.init?.agent?.name || entry?.name || c.agentName || c.agentId;

const fail = (id: string, error: string) =>
  updateConversation(id, (c) => ({
    ...setError(c, error),
    status: 'failed',
    init: null,
    turnStartedAt: null,
  }));

// ---- the policy a session enforces ----

function policyOf(c: Conversation) {
  return {
    sessionId: c.id,
    autoApproveEdits: c.autoApproveEdits,
    autoApproveCommands: c.autoApproveCommands,
    guardrails: c.guardrails,
  };
}

const samePolicy = (a: ReturnType<typeof policyOf>, b: ReturnType<typeof policyOf>) =>
  a.autoApproveEdits === b.autoApproveEdits &&
  a.autoApproveCommands === b.autoApproveCommands &&
  JSON.stringify(a.guardrails) === JSON.stringify(b.guardrails);

function sendPolicy(c: Conversation): void {
  if (live(c) && c.init)
    agent.setPolicy(policyOf(c)).catch(logFailure('agent', 'send the session its policy'));
}

export function setAutoApprove(id: string, kind: 'edits' | 'commands', on: boolean): void {
  updateConversation(id, (c) =>
    kind === 'edits' ? { ...c, autoApproveEdits: on } : { ...c, autoApproveCommands: on },
  );
  const c = findConversation(id);
  if (c) sendPolicy(c);
}

export function setGuardrails(id: string, guardrails: Partial<Guardrails>): void {
  updateConversation(id, (c) => ({ ...c, guardrails: readGuardrails(guardrails) }));
  const c = findConversation(id);
  if (c) sendPolicy(c);
}

/** Lifts a refusal for this conversation and puts a "try again" in an empty draft. */
export function allowRefusal(id: string, refusal: Refusal): void {
  const c = findConversation(id);
  if (!c) return;
  if (refusal.kind === 'command') {
    setAutoApprove(id, 'commands', true);
  } else {
    const list = refusal.kind === 'outside' ? 'outside' : 'unlocked';
    updateConversation(id, (x) => {
      const allowances = {
        outside: [...(x.allowances?.outside ?? [])],
        unlocked: [...(x.allowances?.unlocked ?? [])],
      };
      if (!allowances[list].includes(refusal.path)) allowances[list].push(refusal.path);
      return { ...x, allowances };
    });
    if (live(c)) {
      const call = refusal.kind === 'outside' ? agent.allowOutside : agent.unlock;
      call(id, refusal.path).catch(logFailure('agent', 'tell the session of the lifted refusal'));
    }
    allowOnLegs(legHost(), id, findConversation(id)?.allowances).catch(
      logFailure('agent', 'tell the conversation’s sessions of the lifted refusal'),
    );
  }
  updateConversation(id, (x) => (x.draft.trim() ? x : { ...x, draft: refusalDraft(refusal) }));
  useAgentLayoutStore.getState().focusComposer();
}

// ---- starting ----

/**
 * Starts (or resumes) the session of a conversation; true when it is idle afterwards. `ready`
 * runs once the session is idle and its policy sent, before the editor context goes out.
 */
async function startSession(
  id: string,
  resume: boolean,
  ready?: (c: Conversation) => void,
): Promise<boolean> {
  const c = findConversation(id);
  if (!c) return false;
  const sent = policyOf(c);
  let init: AgentInit;
  try {
    init = (await agent.start({ ...sent, agentId: c.agentId, resume })) as AgentInit;
  } catch (error) {
    if (resume) {
      updateConversation(id, (x) => ({
        ...setError(x, errorText(error)),
        status: 'dormant',
        init: null,
      }));
    } else {
      fail(id, errorText(error));
    }
    return false;
  }
  const now = findConversation(id);
  if (!now) {
    // Closed or deleted while it started: nothing holds this session any more.
    agent
      .stop(id)
      .catch(logFailure('agent', 'stop a session started for a conversation that is gone'));
    return false;
  }
  if (init?.auth?.state === 'required') {
    const name = init.agent?.name || agentName(now);
    updateConversation(id, (x) => ({
      ...setError(x, init.auth.hint || `${name} needs to be signed in.`),
      status: 'failed',
      init,
    }));
    return false;
  }
  updateConversation(id, (x) => ({
    ...x,
    init,
    agentName: init?.agent?.name ?? x.agentName,
    status: 'idle',
    idleSince: Date.now(),
  }));
  const after = findConversation(id);
  if (after && !samePolicy(sent, policyOf(after))) sendPolicy(after);
  if (after && ready) ready(after);
  await pushEditorContext();
  return true;
}

/** A new conversation, active in the open panel, with its session started; null when no agent is available. */
export async function newConversation(
  options: NewConversationOptions = {},
): Promise<string | null> {
  if (!conversations().agents) await conversations().loadAgents();
  const { agents: known, conversations: open, activeId } = conversations();
  const agents = known ?? [];
  const active = open.find((c) => c.id === activeId);
  const agentId = options.agentId ?? active?.agentId ?? agents.find((a) => a.available)?.id;
  if (!agentId) {
    logEvent('agent', 'error', 'no agent is available to start');
    return null;
  }
  const s = settings();
  const inherit = options.inheritAutoApprove !== false;
  const c = makeConversation({
    agentId,
    model: options.model ?? s.agentModel ?? '',
    effort: options.effort ?? s.agentEffort ?? '',
    reliance: options.reliance ?? s.claudeReliance,
    mode: options.mode,
    guardrails: s.agentGuardrails,
    autoApproveEdits: inherit ? (active?.autoApproveEdits ?? false) : false,
    autoApproveCommands: inherit ? (active?.autoApproveCommands ?? false) : false,
    title: options.title,
  });
  const entry = agents.find((a) => a.id === agentId);
  // Launching Claude Code reads its model list afresh (and checks for an update when one is due);
  // so does a Tolvar conversation that may hand turns to Claude, whose aliases it resolves.
  if (agentId === CLAUDE_CLI || (agentId === TOLVAR && c.reliance !== 0))
    void useClaudeModelsStore.getState().refresh();
  useConversationStore.setState((st) => ({
    conversations: [...st.conversations, { ...c, agentName: entry?.name ?? null }],
    activeId: c.id,
  }));
  useAgentLayoutStore.setState({ panelOpen: true, startOpen: false });
  const started = await startSession(c.id, false);
  const now = findConversation(c.id);
  if (started && options.prompt && now?.status === 'idle') {
    conversations().setDraft(c.id, options.prompt);
    await send(c.id, { prePrompt: options.prePrompt !== false });
    const r = conversationRoot();
    if (options.title && c.agentId === 'claude-cli' && r) {
      agent
        .claudeSessionTitle(r, c.id, cleanTitle(options.title))
        .catch(logFailure('agent', 'title the Claude Code session'));
    }
  }
  return c.id;
}

/** Wakes a dormant conversation; true when its session is idle afterwards. */
export async function resume(id: string): Promise<boolean> {
  const c = findConversation(id);
  if (!c) return false;
  if (c.status === 'idle') return true;
  if (c.status !== 'dormant') return false;
  if (!conversations().agents) await conversations().loadAgents();
  const entry = (conversations().agents ?? []).find((a) => a.id === c.agentId);
  if (!entry || !entry.available) {
    const name = agentName(c, entry);
    updateConversation(id, (x) =>
      setError(
        x,
        `${name} is not available on this machine${entry?.description ? `: ${entry.description}` : ''}`,
      ),
    );
    return false;
  }
  updateConversation(id, (x) => ({ ...x, status: 'starting' }));
  // The allowances the user gave this conversation hold for its new session too.
  const ok = await startSession(id, true, (started) => {
    for (const path of started.allowances?.outside ?? []) {
      agent
        .allowOutside(id, path)
        .catch(logFailure('agent', 'hand the resumed session its allowances'));
    }
    for (const path of started.allowances?.unlocked ?? []) {
      agent.unlock(id, path).catch(logFailure('agent', 'hand the resumed session its allowances'));
    }
  });
  const after = findConversation(id);
  if (!ok || !after || !after.init) return false;
  let note: string | null = null;
  if (isOrchestrated(after.agentId)) note = COPILOT_RESUME_NOTE;
  else if (after.init.inProcess) note = after.restoredApi ? null : FRESH_MEMORY_NOTE;
  else if (!after.init.capabilities?.resume) note = FRESH_MEMORY_NOTE;
  updateConversation(id, (x) => ({ ...x, note }));
  return true;
}

/** Where a Claude Code session is carried on: as a Claude conversation, or as a Tolvar one's Claude. */
export type CarryThrough = 'claude' | 'tolvar';

/**
 * The open or closed conversation that already carries the session on, either way, if any: two
 * conversations resuming one session would write into it in turn.
 */
function carrying(id: string): { id: string; open: boolean } | null {
  const st = conversations();
  const holds = (c: { id: string; tolvar?: Record<string, unknown> }) =>
    carriedSessionIds(c).includes(id);
  const open = st.conversations.find(holds);
  if (open) return { id: open.id, open: true };
  const closed = st.closed.find(holds);
  return closed ? { id: closed.id, open: false } : null;
}

/**
 * Opens a Claude Code session of the open folder here, so that its next message resumes it: as
 * Claude, a conversation with the session's id; with Tolvar, a new Tolvar conversation whose
 * Claude leg is the session. A conversation that already carries it on is selected (reopened
 * when closed); otherwise the transcript becomes a new dormant conversation. Throws one sentence
 * when the agent is not available or the transcript cannot be read.
 */
export async function carryOnClaudeSession(
  id: string,
  row?: Pick<ClaudeSessionRow, 'title' | 'firstPrompt' | 'entrypoint' | 'startedAt'>,
  through: CarryThrough = 'claude',
): Promise<string> {
  const st = conversations();
  const held = carrying(id);
  if (held) {
    if (held.open) st.select(held.id);
    else st.reopenConversation(held.id);
    return held.id;
  }
  if (!st.agents) await st.loadAgents();
  const agentId = through === 'tolvar' ? TOLVAR : CLAUDE_CLI;
  const entry = (conversations().agents ?? []).find((a) => a.id === agentId);
  if (!entry || !entry.available) {
    const fallback = through === 'tolvar' ? 'Tolvar' : 'Claude Code';
    throw new Error(`${entry?.name ?? fallback} is not available on this machine`);
  }
  const r = conversationRoot();
  if (!r) throw new Error('no folder is open');
  const items = (await agent.claudeSessionTranscript(r, id)) as ClaudeTranscriptItem[];
  const title = sessionTitle(row ?? { title: '', firstPrompt: '' });
  const s = settings();
  const reliance = normaliseReliance(s.claudeReliance);
  const base = makeConversation(
    {
      agentId,
      model: s.agentModel ?? '',
      effort: s.agentEffort ?? '',
      // Off would never reach the session this conversation is opened for.
      reliance: through === 'tolvar' && reliance === 0 ? 2 : reliance,
      guardrails: s.agentGuardrails,
      autoApproveEdits: false,
      autoApproveCommands: false,
      title,
    },
    row?.startedAt || Date.now(),
  );
  const c: Conversation = {
    ...base,
    ...(through === 'claude'
      ? { id }
      : { tolvar: { legs: [{ kind: 'claude', agentId: CLAUDE_CLI, sessionId: id }] } }),
    agentName: entry.name,
    status: 'dormant',
    turns: transcriptTurns(items),
    note: carryOnNote(title, row?.entrypoint ?? '', through === 'tolvar'),
  };
  useConversationStore.setState((x) => ({
    conversations: [...x.conversations, c],
    activeId: c.id,
  }));
  useAgentLayoutStore.setState({ panelOpen: true, startOpen: false });
  return c.id;
}

// ---- turns ----

/** Sends the conversation's draft as its next turn, resuming it first when it sleeps. */
export async function send(id: string, options: { prePrompt?: boolean } = {}): Promise<void> {
  const cache = useSessionCacheStore;
  if (!findConversation(id) || cache.getState().sending.includes(id)) return;
  cache.setState((s) => ({ sending: [...s.sending, id] }));
  try {
    await sendTurn(id, options.prePrompt !== false);
  } finally {
    cache.setState((s) => ({ sending: s.sending.filter((x) => x !== id) }));
  }
}

async function sendTurn(id: string, withPrePrompt: boolean): Promise<void> {
  let c = findConversation(id);
  if (!c) return;
  if (c.parked) updateConversation(id, (x) => ({ ...x, parked: false }));
  if (c.status === 'dormant') {
    if (!(await resume(id))) return;
  }
  c = findConversation(id);
  if (!c) return;
  const draft = c.draft.trim();
  if (!draft || c.status !== 'idle' || !c.init) return;
  if (c.agentId === COPILOT) return runRelayTurn(id, draft);
  const project = c.mode === 'project';
  const prePrompt = withPrePrompt && project && c.turns.length === 0 ? await buildPrePrompt(c) : '';
  if (c.agentId === TOLVAR) return runTolvarTurn(id, draft, prePrompt);
  const now = Date.now();
  updateConversation(id, (x) => {
    const userBlocks: Block[] = [];
    if (prePrompt) userBlocks.push({ kind: 'notice', text: `Pre-prompt sent first: ${prePrompt}` });
    userBlocks.push({ kind: 'text', text: draft });
    return withTurnBegun(x, draft, userBlocks, nextTurnId(), [], now);
  });
  const mentions = project ? extractMentions(draft) : [];
  const promptOptions: Record<string, unknown> = {
    model: claudeCodeModel(c),
    effort: c.effort,
    ...claudeBudgetOptions(project),
  };
  if (mentions.length > 0) promptOptions.mentions = mentions;
  let text = prePrompt ? `${prePrompt}\n\n${draft}` : draft;
  if (c.agentId.startsWith('claude') && project) {
    const block = await memoryBlockFor(c, draft);
    if (block) text += `\n\n${block}`;
  }
  const context = currentEditorContext();
  await agent.setContext(context).catch(logFailure('agent', 'hand the agents the editor context'));
  // An in-process session's history is saved with the conversation and put back on its first prompt.
  if (c.init.inProcess && c.restoredApi && apiHistory(id).length === 0)
    setApiHistory(id, c.restoredApi);
  try {
    const run = c.init.inProcess
      ? runApi(id, text, context, (u) => applyUpdate(id, u), {
          ...promptOptions,
          workspace: project,
        })
      : agent.prompt(id, [{ type: 'text', text }], context, promptOptions);
    const result = ((await run) ?? {}) as {
      stopReason?: string;
      error?: string;
    };
    const error = typeof result.error === 'string' && result.error ? result.error : null;
    if (error && c.agentId.startsWith('claude')) offerClaudeError(error);
    if (c.init.inProcess) keepApiHistory(id);
    finishTurn(id, typeof result.stopReason === 'string' ? result.stopReason : 'end_turn', error);
  } catch (error) {
    if (c.init.inProcess) keepApiHistory(id);
    const text = errorText(error);
    if (c.agentId.startsWith('claude')) offerClaudeError(text);
    finishTurn(id, 'error', text);
  }
  withdrawOpenApprovals(id);
  askAttention();
  // A panel the user closed while the agent worked stays closed.
  const layout = useAgentLayoutStore.getState();
  if (conversations().activeId === id && layout.panelOpen) layout.focusComposer();
}

function keepApiHistory(id: string): void {
  const history = apiHistory(id);
  updateConversation(id, (x) => ({ ...x, restoredApi: [...history] }));
}

function finishTurn(id: string, stopReason: string, error: string | null): void {
  updateConversation(id, (x) => {
    const turns = [...x.turns];
    const last = turns[turns.length - 1];
    if (last && last.role === 'agent') turns[turns.length - 1] = { ...last, stopReason };
    const base = { ...x, turns, turnStartedAt: null, idleSince: Date.now() };
    const next = x.status === 'busy' ? { ...base, status: 'idle' as const } : base;
    return error ? setError(next, error) : next;
  });
}

export function cancel(id: string): void {
  const c = findConversation(id);
  if (!c) return;
  if (c.agentId === TOLVAR) return cancelTolvar(id);
  if (c.agentId === COPILOT) return cancelRelay(id);
  if (isOrchestrated(c.agentId)) return;
  if (c.init?.inProcess) return cancelApi(id);
  agent.cancel(id).catch(logFailure('agent', 'cancel the turn'));
}

// ---- sleep ----

/** Parks a conversation (its session sleeps at once) or lets it stay awake again. */
export function setParked(id: string, parked: boolean): void {
  updateConversation(id, (c) => ({ ...c, parked }));
  if (parked) hibernateIdle();
}

/** Puts to sleep the idle sessions that are parked, or inactive for long enough. */
export function hibernateIdle(now = Date.now()): void {
  const s = conversations();
  for (const c of s.conversations) {
    if (c.status !== 'idle' || c.pendingEdits.length || c.pendingCommands.length) continue;
    const lastTurn = c.turns[c.turns.length - 1];
    const since = c.idleSince ?? lastTurn?.at ?? c.createdAt;
    const due = c.parked || (c.id !== s.activeId && now - since >= SLEEP_AFTER_MS);
    if (!due) continue;
    // Orchestrated conversations park their sub-sessions instead.
    if (c.agentId === TOLVAR) parkLegs(legHost(), c.id);
    if (isOrchestrated(c.agentId)) continue;
    if (!c.init || c.init.inProcess || !c.init.capabilities?.resume) continue;
    updateConversation(c.id, (x) => ({ ...x, status: 'dormant', init: null, note: ASLEEP_NOTE }));
    agent.stop(c.id).catch(logFailure('agent', 'put an idle session to sleep'));
    logEvent('agent', 'info', `put an idle conversation to sleep (${c.id.slice(0, 8)})`);
  }
}
