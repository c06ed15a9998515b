// The shapes of the agent side: a conversation as the panel holds it in memory, its turns and
// their blocks, the tool steps inside them, and the record a conversation is saved as. Records
// are replaced as a whole on every change and never mutated in place, so a writer can tell a
// changed conversation from an unchanged one by identity alone.

import type { Guardrails } from '../settings/settingsRecord';

export type { Guardrails };

export type ConversationStatus =
  | 'starting'
  | 'idle'
  | 'busy'
  | 'failed'
  | 'exited'
  | 'stopped'
  | 'dormant';

export type ConversationMode = 'project' | 'talk';

export type StepKind = 'read' | 'edit' | 'execute' | 'search' | 'think' | 'other';
export type StepStatus = 'running' | 'pending' | 'done' | 'error';

/** end_turn, cancelled, refusal, max_turns, interrupted, or whatever the agent sent. */
export type StopReason = string;

export type PermissionOutcome = 'allow_once' | 'allow_session' | 'allow_host' | 'reject';

/** Where a step's result and output went once they were moved to a blob file. */
export interface Offloaded {
  key: string;
  bytes: number;
  preview: string;
}

export interface ToolStep {
  id: string;
  title: string;
  kind: StepKind | string;
  status: StepStatus | string;
  input?: Record<string, unknown>;
  /** The tool's own name, such as run_command. */
  tool?: string;
  startedAt?: number;
  endedAt?: number;
  durationMs?: number;
  error?: string;
  result?: string;
  /** Live command output. */
  output?: string;
  /** The edit went to disk. */
  applied?: boolean;
  /** The user hid it. */
  dismissed?: boolean;
  offloaded?: Offloaded;
}

export interface Artifact {
  id: string;
  [key: string]: unknown;
}

export type Block =
  | { kind: 'text'; text: string }
  | { kind: 'thought'; text: string }
  | { kind: 'notice'; text: string }
  | { kind: 'tool'; tool: ToolStep }
  | { kind: 'artifact'; artifact: Artifact; savedTo?: string | null };

export type Participant = 'claude' | 'osprine' | 'copilot';

/** One participant's and step's share of a turn's cost. */
export interface CostEntry {
  participant: Participant;
  step: string;
  model?: string;
  inputTokens: number;
  cacheReadTokens: number;
  cacheWriteTokens: number;
  outputTokens: number;
  tokenBasis: 'none' | 'measured' | 'estimated';
  usdBasis: 'reported' | 'priced' | 'flat-rate' | 'unpriced';
  usd: number;
  credits: number;
  llmCalls: number;
  calls: number;
  peakContext: number;
  compactions: number;
  chars: { sent: number; received: number };
}

export interface Turn {
  /** "t" and a page-wide counter; re-numbered on every restore. */
  id: string;
  role: 'user' | 'agent';
  blocks: Block[];
  at: number;
  stopReason?: StopReason;
  cost?: CostEntry[];
}

export interface PendingEdit {
  requestId: number;
  path: string;
  oldText: string;
  newText: string;
  reason: string;
  /** Only when the request came from a sub-session other than the conversation's own. */
  sessionId?: string;
  /** Queued by the page from a Copilot answer: it outlives the turn that proposed it. */
  relayed?: true;
}

export interface PendingCommand {
  requestId: number;
  command: string;
  cwd: string;
  sessionId?: string;
  risks: string[];
  hosts: string[];
  hostAllowance: string | null;
  background: boolean;
}

export interface AgentInit {
  agent: { name: string; version: string; vendor: string };
  capabilities: { resume?: boolean; [key: string]: unknown };
  auth: { state: string; hint?: string };
  inProcess?: boolean;
  [key: string]: unknown;
}

export interface Allowances {
  outside: string[];
  unlocked: string[];
}

/** One entry of the agent catalog as `agent_list` answers it. */
export interface AgentEntry {
  id: string;
  name: string;
  /** "<in-process>" for agents that run inside the desktop program. */
  command?: string;
  description?: string;
  available: boolean;
  [key: string]: unknown;
}

export interface Conversation {
  id: string;
  agentId: string;
  /** The agent's name as last known (the saved one until a session starts). */
  agentName?: string | null;
  title: string;
  renamed: boolean;
  createdAt: number;
  init: AgentInit | null;
  status: ConversationStatus;
  error: string | null;
  errorAt: number | null;
  errorTurn: number | null;
  note: string | null;
  turns: Turn[];
  draft: string;
  turnStartedAt: number | null;
  pendingEdits: PendingEdit[];
  pendingCommands: PendingCommand[];
  costUsd: number;
  credits: number;
  llmCalls: number;
  inputTokens: number;
  outputTokens: number;
  modelUsed: string | null;
  model: string;
  effort: string;
  /** 0-5: how much the orchestrator leans on Claude. */
  reliance: number;
  mode: ConversationMode;
  autoApproveEdits: boolean;
  autoApproveCommands: boolean;
  guardrails: Guardrails;
  allowances?: Allowances;
  closedAt: number | null;
  parked: boolean;
  idleSince: number | null;
  /** Saved message history of an in-process session, kept until the session resumes. */
  restoredApi?: unknown[];
  /** Orchestrator state of a "copilot" or "tolvar" conversation, carried through saving. */
  tolvar?: Record<string, unknown>;
}

/** What is saved per conversation; keys exact. */
export interface StoredConversation
  extends Pick<
    Conversation,
    | 'id'
    | 'agentId'
    | 'title'
    | 'renamed'
    | 'createdAt'
    | 'turns'
    | 'draft'
    | 'costUsd'
    | 'credits'
    | 'llmCalls'
    | 'inputTokens'
    | 'outputTokens'
    | 'modelUsed'
    | 'model'
    | 'effort'
    | 'reliance'
    | 'autoApproveEdits'
    | 'autoApproveCommands'
    | 'guardrails'
  > {
  v: 1;
  agentName: string | null;
  closedAt?: number;
  parked?: true;
  allowances?: Allowances;
  tolvar?: Record<string, unknown>;
  apiMessages?: unknown[];
}

/** An agent:update payload's update, by type. */
export type AgentUpdate =
  | { type: 'agent_message_delta'; text: string }
  | { type: 'agent_thought_delta'; text: string }
  | { type: 'agent_notice'; text: string }
  | {
      type: 'tool_call';
      id: string;
      title?: string;
      kind?: string;
      status?: string;
      detail?: Record<string, unknown>;
    }
  | {
      type: 'tool_call_update';
      id: string;
      status?: string;
      error?: string;
      detail?: Record<string, unknown>;
    }
  | { type: 'artifact'; artifact: Artifact }
  | { type: 'usage'; [key: string]: unknown }
  | { type: 'log'; level?: string; message?: string }
  | { type: string; [key: string]: unknown };
