// Folding what a session reports (updates, permission requests, command output, state changes)
// into a conversation. Each function answers a new record and leaves the old one untouched; what
// the page should do beside it (show a file, log a line) comes back as data for the store to act on.

import { foldUsageIntoTurn, foldUsageTotals } from './cost';
import { mapBlocks, mapTurnBlocks, nextTurnId, setError } from './conversation';
import type { Conversation, PendingCommand, PendingEdit, ToolStep, Turn } from './types';

export const OUTPUT_LIMIT = 20_000;
export const EXITED_ERROR = 'The agent process exited.';

/** A file the editor should show when following is on. */
export interface FileShow {
  path: string;
  line?: number;
}

export interface Folded {
  conversation: Conversation;
  show?: FileShow;
  log?: { level: 'info' | 'error'; message: string };
  /** The update was a tool call (the stage leaves its cost view). */
  toolCall?: boolean;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {};
const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

/** The turns with an agent turn last (the existing one, or a new empty one). */
function withAgentTurn(turns: Turn[], now: number): Turn[] {
  const last = turns[turns.length - 1];
  if (last && last.role === 'agent') return [...turns];
  return [...turns, { id: nextTurnId(), role: 'agent', blocks: [], at: now }];
}

function replaceLast(c: Conversation, now: number, fn: (turn: Turn) => Turn): Conversation {
  const turns = withAgentTurn(c.turns, now);
  turns[turns.length - 1] = fn(turns[turns.length - 1]);
  return { ...c, turns };
}

function appendText(turn: Turn, kind: 'text' | 'thought', text: string): Turn {
  const blocks = [...turn.blocks];
  const last = blocks[blocks.length - 1];
  if (last && last.kind === kind) blocks[blocks.length - 1] = { kind, text: last.text + text };
  else blocks.push({ kind, text });
  return { ...turn, blocks };
}

function mapSteps(turn: Turn, id: string, fn: (step: ToolStep) => ToolStep): Turn {
  return mapTurnBlocks(turn, (b) =>
    b.kind === 'tool' && b.tool.id === id ? { ...b, tool: fn(b.tool) } : b,
  );
}

function readShow(kind: unknown, input: Obj | undefined): FileShow | undefined {
  if (kind !== 'read' || !input || typeof input.path !== 'string' || !input.path) return undefined;
  const line = typeof input.line === 'number' && input.line > 0 ? input.line : undefined;
  return line ? { path: input.path, line } : { path: input.path };
}

export function foldUpdate(c: Conversation, raw: unknown, now = Date.now()): Folded {
  const u = obj(raw);
  switch (u.type) {
    case 'agent_message_delta':
    case 'agent_thought_delta': {
      const kind = u.type === 'agent_message_delta' ? 'text' : 'thought';
      return { conversation: replaceLast(c, now, (t) => appendText(t, kind, str(u.text) ?? '')) };
    }
    case 'agent_notice':
      return {
        conversation: replaceLast(c, now, (t) => ({
          ...t,
          blocks: [...t.blocks, { kind: 'notice', text: str(u.text) ?? '' }],
        })),
      };
    case 'tool_call': {
      const id = str(u.id);
      if (!id) return { conversation: c };
      const detail = obj(u.detail);
      const hasOwn = 'input' in detail || 'tool' in detail || 'result' in detail;
      // A call repeated without a detail (a new title only) keeps the input it had.
      const bare = Object.keys(detail).length === 0;
      const input = hasOwn ? (detail.input as Obj | undefined) : bare ? undefined : detail;
      const tool = str(detail.tool);
      const conversation = replaceLast(c, now, (turn) => {
        const exists = turn.blocks.some((b) => b.kind === 'tool' && b.tool.id === id);
        if (exists) {
          return mapSteps(turn, id, (s) => ({
            ...s,
            ...(typeof u.title === 'string' ? { title: u.title } : {}),
            ...(input !== undefined ? { input } : {}),
            ...(tool !== undefined ? { tool } : {}),
          }));
        }
        const step: ToolStep = {
          id,
          title: str(u.title) ?? '',
          kind: str(u.kind) ?? 'other',
          status: str(u.status) ?? 'running',
          startedAt: now,
        };
        if (input !== undefined) step.input = input;
        if (tool !== undefined) step.tool = tool;
        return { ...turn, blocks: [...turn.blocks, { kind: 'tool', tool: step }] };
      });
      return { conversation, show: readShow(u.kind, input), toolCall: true };
    }
    case 'tool_call_update': {
      const id = str(u.id);
      if (!id) return { conversation: c };
      const detail = obj(u.detail);
      const conversation = replaceLast(c, now, (turn) =>
        mapSteps(turn, id, (s) => {
          const next: ToolStep = { ...s, endedAt: now };
          if (typeof u.status === 'string') next.status = u.status;
          if (typeof u.error === 'string') next.error = u.error;
          if (typeof detail.result === 'string') next.result = detail.result;
          else if (detail.result !== undefined && detail.result !== null) {
            next.result = JSON.stringify(detail.result);
          }
          if (typeof detail.durationMs === 'number') next.durationMs = detail.durationMs;
          return next;
        }),
      );
      return { conversation };
    }
    case 'artifact': {
      const artifact = obj(u.artifact);
      if (typeof artifact.id !== 'string' && typeof artifact.id !== 'number')
        return { conversation: c };
      const conversation = replaceLast(c, now, (turn) =>
        turn.blocks.some((b) => b.kind === 'artifact' && b.artifact.id === artifact.id)
          ? turn
          : {
              ...turn,
              blocks: [...turn.blocks, { kind: 'artifact', artifact: artifact as { id: string } }],
            },
      );
      return { conversation };
    }
    case 'usage': {
      const withTurn = replaceLast(c, now, (turn) => foldUsageIntoTurn(turn, c.agentId, u));
      return { conversation: foldUsageTotals(withTurn, u) };
    }
    case 'log':
      return {
        conversation: c,
        log: { level: u.level === 'error' ? 'error' : 'info', message: str(u.message) ?? '' },
      };
    default:
      return { conversation: c };
  }
}

/** The 1-based line after the lines both texts share, within the new text's lines. */
export function firstChangedLine(oldText: string, newText: string): number {
  const before = oldText.split('\n');
  const after = newText.split('\n');
  let same = 0;
  while (same < before.length && same < after.length && before[same] === after[same]) same++;
  return Math.max(1, Math.min(same + 1, after.length));
}

export interface PermissionPayload {
  sessionId: string;
  requestId: number;
  kind: string;
  detail?: unknown;
}

/** `relayed`: the edit is one the page queued itself from a Copilot answer. */
export function foldPermission(c: Conversation, p: PermissionPayload, relayed = false): Folded {
  const d = obj(p.detail);
  const sub = p.sessionId !== c.id ? { sessionId: p.sessionId } : {};
  if (p.kind === 'edit') {
    const edit: PendingEdit = {
      requestId: p.requestId,
      path: str(d.path) ?? '',
      oldText: str(d.oldText) ?? '',
      newText: str(d.newText) ?? '',
      reason: str(d.reason) ?? '',
      ...sub,
      ...(relayed ? { relayed: true as const } : {}),
    };
    return {
      conversation: { ...c, pendingEdits: [...c.pendingEdits, edit] },
      show: { path: edit.path, line: firstChangedLine(edit.oldText, edit.newText) },
    };
  }
  const remote = obj(d.remote);
  const hosts = Array.isArray(remote.hosts)
    ? remote.hosts.filter((h): h is string => typeof h === 'string')
    : typeof remote.host === 'string'
      ? [remote.host]
      : [];
  const command: PendingCommand = {
    requestId: p.requestId,
    command: str(d.command) ?? '',
    cwd: str(d.cwd) ?? '',
    risks: Array.isArray(d.risks) ? d.risks.filter((r): r is string => typeof r === 'string') : [],
    hosts,
    hostAllowance: str(d.hostAllowance) ?? null,
    background: d.background === true,
    ...sub,
  };
  return { conversation: { ...c, pendingCommands: [...c.pendingCommands, command] } };
}

const isEditStep = (s: ToolStep) => s.kind === 'edit';
const stepPath = (s: ToolStep) => (typeof s.input?.path === 'string' ? s.input.path : undefined);

/** Marks edit steps of a path as applied: every one, or only the newest. */
export function markApplied(c: Conversation, path: string, newestOnly: boolean): Conversation {
  let target: ToolStep | null = null;
  if (newestOnly) {
    for (const turn of c.turns) {
      for (const b of turn.blocks) {
        if (b.kind === 'tool' && isEditStep(b.tool) && stepPath(b.tool) === path) target = b.tool;
      }
    }
    if (!target) return c;
  }
  return mapBlocks(c, (b) => {
    if (b.kind !== 'tool' || !isEditStep(b.tool) || stepPath(b.tool) !== path) return b;
    if (newestOnly && b.tool !== target) return b;
    return { ...b, tool: { ...b.tool, applied: true } };
  });
}

export function foldAutoPermission(
  c: Conversation,
  p: Omit<PermissionPayload, 'requestId'>,
): Folded {
  if (p.kind !== 'edit') return { conversation: c };
  const d = obj(p.detail);
  const path = str(d.path) ?? '';
  return {
    conversation: markApplied(c, path, true),
    show: { path, line: firstChangedLine(str(d.oldText) ?? '', str(d.newText) ?? '') },
  };
}

const isCommandStep = (s: ToolStep) => s.kind === 'execute' || s.tool === 'run_command';

/**
 * A piece of a running command's output, as the desktop batches it: lines ending in "\n", and a
 * piece may stop inside a line that the next piece goes on with. Lines of stderr are marked.
 */
export function foldCommandOutput(c: Conversation, stream: unknown, text: unknown): Conversation {
  for (let t = c.turns.length - 1; t >= 0; t--) {
    const turn = c.turns[t];
    if (turn.role !== 'agent') continue;
    for (let b = turn.blocks.length - 1; b >= 0; b--) {
      const block = turn.blocks[b];
      if (block.kind !== 'tool' || block.tool.status !== 'running' || !isCommandStep(block.tool))
        continue;
      const before = block.tool.output ?? '';
      let shown = String(text ?? '');
      if (stream === 'stderr') {
        const atLineStart = before === '' || before.endsWith('\n');
        shown = (atLineStart ? '! ' : '') + shown.replace(/\n(?=[\s\S])/g, '\n! ');
      }
      const output = (before + shown).slice(-OUTPUT_LIMIT);
      const blocks = [...turn.blocks];
      blocks[b] = { ...block, tool: { ...block.tool, output } };
      const turns = [...c.turns];
      turns[t] = { ...turn, blocks };
      return { ...c, turns };
    }
    // Only the newest agent turn is looked at.
    return c;
  }
  return c;
}

const noApprovals = (c: Conversation): Conversation =>
  c.pendingEdits.length || c.pendingCommands.length
    ? { ...c, pendingEdits: [], pendingCommands: [] }
    : c;

export function foldState(
  c: Conversation,
  state: string,
  error?: string | null,
  now = Date.now(),
): Conversation {
  const given = typeof error === 'string' && error ? error : null;
  switch (state) {
    case 'failed':
      return { ...setError(c, given ?? c.error, now), status: 'failed', turnStartedAt: null };
    case 'exited':
      if (c.status === 'dormant') return c;
      if (c.status === 'stopped') return noApprovals(c);
      return noApprovals({ ...setError(c, given ?? EXITED_ERROR, now), status: 'exited' });
    case 'stopped':
      if (c.status === 'dormant') return c;
      return noApprovals({ ...c, status: 'stopped' });
    case 'ready':
      return c.status === 'starting' ? { ...c, status: 'idle' } : c;
    case 'busy':
      return { ...c, status: 'busy' };
    case 'idle':
      return c.status === 'busy' ? { ...c, status: 'idle', turnStartedAt: null } : c;
    default:
      return c;
  }
}
