// Making, saving and restoring conversation records. Pure functions over the shapes of types.ts;
// the store decides when they run.

import { readGuardrails } from '../settings/settingsRecord';
import type {
  Allowances,
  Block,
  Conversation,
  ConversationMode,
  StoredConversation,
  ToolStep,
  Turn,
} from './types';

export const RESTORED_NOTE =
  'Restored from your last session. Send a message to pick it up where it left off.';
export const REOPENED_NOTE = 'Reopened. Send a message to pick it up where it left off.';
export const INTERRUPTED = 'interrupted by a restart';

// Page-wide counters: titles count per page load, turn ids are renumbered on every restore.
let titleCounter = 0;
let turnCounter = 0;

export function nextTurnId(): string {
  turnCounter += 1;
  return `t${turnCounter}`;
}

export function nextTitle(): string {
  titleCounter += 1;
  return `Conversation ${titleCounter}`;
}

/** Test hook: counters back to their start. */
export function resetConversationCountersForTests(): void {
  titleCounter = 0;
  turnCounter = 0;
}

export function newConversationId(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function')
      return crypto.randomUUID();
  } catch {
    // An insecure context has no randomUUID: fall through to the time-based id.
  }
  const hex = Math.floor(Math.random() * 0xffffffff)
    .toString(16)
    .padStart(8, '0');
  return `sess-${Date.now()}-${hex}`;
}

export const isOrchestrated = (agentId: string) => agentId === 'copilot' || agentId === 'tolvar';

export function normaliseReliance(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 5
    ? value
    : 2;
}

export function normaliseMode(value: unknown): ConversationMode {
  return value === 'talk' ? 'talk' : 'project';
}

/** A user title: trimmed, inner white space collapsed, at most 60 characters. */
export function cleanTitle(title: string): string {
  return title.trim().replace(/\s+/g, ' ').slice(0, 60);
}

/** A title made from a message: its first line, 47 characters and "…" when longer than 48. */
export function titleFromMessage(text: string): string {
  const line = text.trim().split('\n')[0].trim();
  return line.length > 48 ? `${line.slice(0, 47)}…` : line;
}

/** The automatic title: from the first user message, else "Conversation". */
export function automaticTitle(turns: Turn[]): string {
  for (const turn of turns) {
    if (turn.role !== 'user') continue;
    const text = turn.blocks.find((b) => b.kind === 'text');
    if (text && text.kind === 'text' && text.text.trim()) return titleFromMessage(text.text);
  }
  return 'Conversation';
}

function paths(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((p): p is string => typeof p === 'string') : [];
}

/** Allowances survive only when one of their lists has something in it. */
export function normaliseAllowances(value: unknown): Allowances | undefined {
  if (!value || typeof value !== 'object') return undefined;
  const v = value as Record<string, unknown>;
  const out = { outside: paths(v.outside), unlocked: paths(v.unlocked) };
  return out.outside.length || out.unlocked.length ? out : undefined;
}

/** The turn with every block passed through `fn`; the same turn when no block changed. */
export function mapTurnBlocks(turn: Turn, fn: (block: Block) => Block): Turn {
  let changed = false;
  const blocks = turn.blocks.map((b) => {
    const next = fn(b);
    if (next !== b) changed = true;
    return next;
  });
  return changed ? { ...turn, blocks } : turn;
}

/** Every block of every turn passed through `fn`; the same record when no block changed. */
export function mapBlocks(c: Conversation, fn: (block: Block, turn: Turn) => Block): Conversation {
  let changed = false;
  const turns = c.turns.map((turn) => {
    const next = mapTurnBlocks(turn, (b) => fn(b, turn));
    if (next !== turn) changed = true;
    return next;
  });
  return changed ? { ...c, turns } : c;
}

export function setError(c: Conversation, error: string | null, now = Date.now()): Conversation {
  if (error === null) return { ...c, error: null, errorAt: null, errorTurn: null };
  if (error === c.error) return c;
  return { ...c, error, errorAt: now, errorTurn: c.turns.length };
}

/**
 * The conversation with a turn begun: the user's turn and the agent's (still empty but for
 * `agentBlocks`) appended, busy, the draft cleared, and named after its first message.
 */
export function withTurnBegun(
  c: Conversation,
  draft: string,
  userBlocks: Block[],
  agentTurnId: string,
  agentBlocks: Block[],
  now: number,
): Conversation {
  const named = !c.renamed && !c.turns.some((t) => t.role === 'user');
  return {
    ...setError(c, null),
    title: named ? titleFromMessage(draft) || c.title : c.title,
    renamed: c.renamed || named,
    draft: '',
    status: 'busy',
    note: null,
    turnStartedAt: now,
    turns: [
      ...c.turns,
      { id: nextTurnId(), role: 'user', blocks: userBlocks, at: now },
      { id: agentTurnId, role: 'agent', blocks: agentBlocks, at: now },
    ],
  };
}

/** The conversation with its turn in the page ended: idle, the stop reason set, the error kept. */
export function withTurnEnded(
  c: Conversation,
  stopReason: string,
  error: string | null,
  now: number,
): Conversation {
  const turns = [...c.turns];
  const last = turns[turns.length - 1];
  if (last && last.role === 'agent') turns[turns.length - 1] = { ...last, stopReason };
  const next = { ...c, turns, turnStartedAt: null, idleSince: now, status: 'idle' as const };
  return error ? setError(next, error) : next;
}

export interface NewConversationFields {
  agentId: string;
  model: string;
  effort: string;
  reliance: unknown;
  mode?: unknown;
  guardrails: unknown;
  autoApproveEdits: boolean;
  autoApproveCommands: boolean;
  title?: string;
}

export function makeConversation(f: NewConversationFields, now = Date.now()): Conversation {
  const given = f.title !== undefined ? cleanTitle(f.title) : '';
  return {
    id: newConversationId(),
    agentId: f.agentId,
    title: given || nextTitle(),
    renamed: given !== '',
    createdAt: now,
    init: null,
    status: 'starting',
    error: null,
    errorAt: null,
    errorTurn: null,
    note: null,
    turns: [],
    draft: '',
    turnStartedAt: null,
    pendingEdits: [],
    pendingCommands: [],
    costUsd: 0,
    credits: 0,
    llmCalls: 0,
    inputTokens: 0,
    outputTokens: 0,
    modelUsed: null,
    model: f.model,
    effort: f.effort,
    reliance: normaliseReliance(f.reliance),
    mode: normaliseMode(f.mode),
    autoApproveEdits: f.autoApproveEdits,
    autoApproveCommands: f.autoApproveCommands,
    guardrails: readGuardrails(f.guardrails),
    closedAt: null,
    parked: false,
    idleSince: null,
  };
}

export function toStored(c: Conversation): StoredConversation {
  const out: StoredConversation = {
    v: 1,
    id: c.id,
    agentId: c.agentId,
    agentName: c.init?.agent?.name ?? c.agentName ?? null,
    title: c.title,
    renamed: c.renamed,
    createdAt: c.createdAt,
    turns: c.turns,
    draft: c.draft,
    costUsd: c.costUsd,
    credits: c.credits,
    llmCalls: c.llmCalls,
    inputTokens: c.inputTokens,
    outputTokens: c.outputTokens,
    modelUsed: c.modelUsed,
    model: c.model,
    effort: c.effort,
    reliance: c.reliance,
    autoApproveEdits: c.autoApproveEdits,
    autoApproveCommands: c.autoApproveCommands,
    guardrails: c.guardrails,
  };
  if (c.closedAt !== null) out.closedAt = c.closedAt;
  if (c.parked) out.parked = true;
  const allowances = normaliseAllowances(c.allowances);
  if (allowances) out.allowances = allowances;
  // Every conversation keeps its mode; only the orchestrated ones keep their orchestrator state.
  const tolvar = {
    ...(isOrchestrated(c.agentId) ? (c.tolvar ?? {}) : {}),
    ...(c.mode === 'talk' ? { mode: 'talk' } : {}),
  };
  if (Object.keys(tolvar).length > 0) out.tolvar = tolvar;
  if (c.restoredApi) out.apiMessages = c.restoredApi;
  return out;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback);

function restoreStep(step: ToolStep, interrupted: boolean): ToolStep {
  if (!interrupted || step.status !== 'running') return step;
  return { ...step, status: 'error', error: INTERRUPTED };
}

function restoreTurn(raw: unknown): Turn | null {
  if (!raw || typeof raw !== 'object') return null;
  const t = raw as Partial<Turn>;
  if (t.role !== 'user' && t.role !== 'agent') return null;
  const interrupted = t.role === 'agent' && !t.stopReason;
  const blocks: Block[] = (Array.isArray(t.blocks) ? t.blocks : [])
    .filter(
      (b): b is Block => !!b && typeof b === 'object' && typeof (b as Block).kind === 'string',
    )
    .map((b) =>
      b.kind === 'tool' && b.tool ? { ...b, tool: restoreStep(b.tool, interrupted) } : b,
    );
  const turn: Turn = { ...t, id: nextTurnId(), role: t.role, blocks, at: num(t.at) };
  if (interrupted) turn.stopReason = 'interrupted';
  return turn;
}

interface ApiBlock {
  type?: string;
  id?: string;
  tool_use_id?: string;
}
interface ApiMessage {
  role?: string;
  content?: unknown;
}

/**
 * A history whose last assistant message asked for tools that never answered cannot be sent on:
 * the service refuses a tool call without its result. Each unanswered call gets an error result.
 */
export function answerUnansweredToolCalls(messages: unknown[]): unknown[] {
  let last = -1;
  for (let i = messages.length - 1; i >= 0; i--) {
    if ((messages[i] as ApiMessage)?.role === 'assistant') {
      last = i;
      break;
    }
  }
  if (last < 0 || last < messages.length - 2) return messages;
  const content = (messages[last] as ApiMessage).content;
  const calls = Array.isArray(content)
    ? (content as ApiBlock[]).filter((b) => b?.type === 'tool_use' && typeof b.id === 'string')
    : [];
  if (calls.length === 0) return messages;
  const after = messages[last + 1] as ApiMessage | undefined;
  if (after && after.role !== 'user') return messages;
  const afterContent: unknown[] = after
    ? Array.isArray(after.content)
      ? after.content
      : typeof after.content === 'string'
        ? [{ type: 'text', text: after.content }]
        : []
    : [];
  const answered = new Set(
    (afterContent as ApiBlock[]).filter((b) => b?.type === 'tool_result').map((b) => b.tool_use_id),
  );
  const missing = calls
    .filter((c) => !answered.has(c.id))
    .map((c) => ({ type: 'tool_result', tool_use_id: c.id, content: INTERRUPTED, is_error: true }));
  if (missing.length === 0) return messages;
  // Tool results lead the user message that answers the calls.
  const answer = { ...(after ?? {}), role: 'user', content: [...missing, ...afterContent] };
  return [...messages.slice(0, last + 1), answer];
}

export interface RestoreOptions {
  /** Set for a closed conversation: it keeps (or gets) closedAt and has no note. */
  closed?: boolean;
  now?: number;
}

/** A saved record back as a dormant conversation, or null when it is not one. */
export function restoreConversation(raw: unknown, opts: RestoreOptions = {}): Conversation | null {
  if (!raw || typeof raw !== 'object') return null;
  const s = raw as Partial<StoredConversation> & Record<string, unknown>;
  if (typeof s.id !== 'string' || typeof s.agentId !== 'string') return null;
  const now = opts.now ?? Date.now();
  const turns = (Array.isArray(s.turns) ? s.turns : [])
    .map(restoreTurn)
    .filter((t): t is Turn => t !== null);
  const tolvar =
    s.tolvar && typeof s.tolvar === 'object' ? (s.tolvar as Record<string, unknown>) : undefined;
  const c: Conversation = {
    id: s.id,
    agentId: s.agentId,
    agentName: typeof s.agentName === 'string' ? s.agentName : null,
    title: text(s.title) || 'Conversation',
    renamed: s.renamed === true,
    createdAt: typeof s.createdAt === 'number' ? s.createdAt : now,
    init: null,
    status: 'dormant',
    error: null,
    errorAt: null,
    errorTurn: null,
    note: opts.closed ? null : RESTORED_NOTE,
    turns,
    draft: text(s.draft),
    turnStartedAt: null,
    pendingEdits: [],
    pendingCommands: [],
    costUsd: num(s.costUsd),
    credits: num(s.credits),
    llmCalls: num(s.llmCalls),
    inputTokens: num(s.inputTokens),
    outputTokens: num(s.outputTokens),
    modelUsed: typeof s.modelUsed === 'string' ? s.modelUsed : null,
    model: text(s.model),
    effort: text(s.effort),
    reliance: normaliseReliance(s.reliance),
    mode: normaliseMode(tolvar?.mode),
    autoApproveEdits: s.autoApproveEdits === true,
    autoApproveCommands: s.autoApproveCommands === true,
    guardrails: readGuardrails(s.guardrails),
    closedAt: opts.closed ? (typeof s.closedAt === 'number' ? s.closedAt : now) : null,
    parked: s.parked === true,
    idleSince: null,
  };
  const allowances = normaliseAllowances(s.allowances);
  if (allowances) c.allowances = allowances;
  if (Array.isArray(s.apiMessages)) c.restoredApi = answerUnansweredToolCalls(s.apiMessages);
  if (tolvar && isOrchestrated(s.agentId)) {
    const rest = { ...tolvar };
    delete rest.mode;
    if (Object.keys(rest).length > 0) c.tolvar = rest;
  }
  return c;
}
