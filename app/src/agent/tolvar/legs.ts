// The legs of Tolvar conversations: the Claude and Osprine sessions the page starts under a
// conversation. A leg's events are the conversation's events, so every leg session id maps back
// to its conversation; while a prompt runs, the leg's tap collects the answer text.

import { tagLegUsage } from '../cost';
import type { AgentInit, Allowances, Guardrails } from '../types';

export type LegKind = 'claude' | 'osprine' | 'notes';

export interface LegPolicy {
  autoApproveEdits: boolean;
  autoApproveCommands: boolean;
  guardrails: Guardrails;
  allowances?: Allowances;
}

export interface Leg {
  id: string;
  kind: LegKind;
  agentId: string;
  conversation: string;
  init: AgentInit | null;
  inProcess: boolean;
  dead: boolean;
  running: boolean;
  policy: LegPolicy;
  tap: { text: string; silent: boolean; step: LegStep } | null;
  /** The thread id the agent reported (Osprine). */
  conversationId?: string;
  /** The thread id a resumed leg expects back. */
  resumeCheck?: string;
  revived: boolean;
  /** Resumed without its saved history: the next block must carry everything. */
  lostAtStart: boolean;
}

export interface ParkedLeg {
  kind: LegKind;
  agentId: string;
  sessionId: string;
  conversationId?: string;
  apiMessages?: unknown[];
}

/** The commands a leg needs; the real ones are the desktop's agent commands. */
export interface LegHost {
  start(a: {
    sessionId: string;
    agentId: string;
    autoApproveEdits: boolean;
    autoApproveCommands: boolean;
    resume: boolean;
    guardrails: Guardrails;
  }): Promise<unknown>;
  prompt(
    sessionId: string,
    text: string,
    context: unknown,
    options: Record<string, unknown>,
  ): Promise<unknown>;
  cancel(sessionId: string): Promise<unknown>;
  stop(sessionId: string): Promise<unknown>;
  setPolicy(sessionId: string, p: LegPolicy): Promise<unknown>;
  allowOutside(sessionId: string, path: string): Promise<unknown>;
  unlock(sessionId: string, path: string): Promise<unknown>;
  /** The in-process loop, for legs whose agent runs in the page. */
  inProcess: {
    run(
      sessionId: string,
      text: string,
      context: unknown,
      options: Record<string, unknown>,
    ): Promise<unknown>;
    cancel(sessionId: string): void;
    history(sessionId: string): unknown[];
    setHistory(sessionId: string, messages: unknown[]): void;
  };
}

const legs = new Map<string, Leg>();
const parked = new Map<string, ParkedLeg[]>();

export function newLegId(): string {
  try {
    return crypto.randomUUID();
  } catch {
    const hex = Math.floor(Math.random() * 0xffffffff).toString(16);
    return `leg-${Date.now()}-${hex}`;
  }
}

/** The conversation a session id belongs to, when it is a leg's. */
export const legConversation = (sessionId: string) => legs.get(sessionId)?.conversation ?? null;
export const legById = (sessionId: string) => legs.get(sessionId) ?? null;
export const legsOf = (conversation: string) =>
  [...legs.values()].filter((l) => l.conversation === conversation);
export const parkedOf = (conversation: string) => parked.get(conversation) ?? [];
export function setParked(conversation: string, records: ParkedLeg[]): void {
  if (records.length) parked.set(conversation, records);
  else parked.delete(conversation);
}

const samePolicy = (a: LegPolicy, b: LegPolicy) =>
  a.autoApproveEdits === b.autoApproveEdits &&
  a.autoApproveCommands === b.autoApproveCommands &&
  JSON.stringify(a.guardrails) === JSON.stringify(b.guardrails);

/** Tells a leg of the allowances in `next` it has not been given yet. */
async function widen(host: LegHost, leg: Leg, next: Allowances | undefined): Promise<void> {
  const had = leg.policy.allowances;
  const outside = (next?.outside ?? []).filter((p) => !had?.outside?.includes(p));
  const unlocked = (next?.unlocked ?? []).filter((p) => !had?.unlocked?.includes(p));
  // Noted before the calls go out, so a second allowance meanwhile does not send these again.
  leg.policy = { ...leg.policy, allowances: next };
  // A failed allowance leaves the refusal in place; the turn goes on.
  const ignore = () => undefined;
  for (const path of outside) await host.allowOutside(leg.id, path).catch(ignore);
  for (const path of unlocked) await host.unlock(leg.id, path).catch(ignore);
}

/**
 * Hands the conversation's allowances to each of its live legs that does not have them yet: an
 * allowance the user gives covers the sessions the conversation runs, not only its own id.
 */
export async function allowOnLegs(
  host: LegHost,
  conversation: string,
  allowances: Allowances | undefined,
): Promise<void> {
  for (const leg of legsOf(conversation))
    if (!leg.dead && leg.init) await widen(host, leg, allowances);
}

/**
 * Whether a question to the conversation's leg of a kind and agent would find the session warm: a
 * live leg, one that ended and resumes, or a stored session that comes back with its history.
 */
export function legIsWarm(conversation: string, kind: LegKind, agentId: string): boolean {
  const mine = legsOf(conversation).filter((l) => l.kind === kind && l.agentId === agentId);
  if (mine.some((l) => !l.dead || !l.revived)) return true;
  return parkedOf(conversation).some(
    (p) =>
      p.kind === kind &&
      p.agentId === agentId &&
      // An in-page leg is parked with its history; without one it starts cold.
      (p.apiMessages === undefined || p.apiMessages.length > 0),
  );
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === 'object' ? (v as Obj) : {});

/** Opens (reuses, resumes or starts) the leg of a kind and agent for a conversation. */
export async function openLeg(
  host: LegHost,
  conversation: string,
  kind: LegKind,
  agentId: string,
  policy: LegPolicy,
): Promise<{ leg: Leg; fresh: boolean }> {
  const mine = legsOf(conversation).filter((l) => l.kind === kind);
  const live = mine.find((l) => !l.dead && l.agentId === agentId);
  if (live) {
    if (!samePolicy(live.policy, policy)) await host.setPolicy(live.id, policy);
    await widen(host, live, policy.allowances);
    live.policy = policy;
    return { leg: live, fresh: false };
  }
  for (const l of mine) legs.delete(l.id);
  const dead =
    kind === 'claude' ? mine.find((l) => l.dead && l.agentId === agentId && !l.revived) : undefined;
  const records = parkedOf(conversation);
  const record = dead ? undefined : records.find((p) => p.kind === kind && p.agentId === agentId);
  const id = dead?.id ?? record?.sessionId ?? newLegId();
  const resume = Boolean(dead || record);
  if (record)
    setParked(
      conversation,
      records.filter((p) => p !== record),
    );
  const leg: Leg = {
    id,
    kind,
    agentId,
    conversation,
    init: null,
    inProcess: false,
    dead: false,
    running: false,
    policy,
    tap: null,
    conversationId: record?.conversationId ?? dead?.conversationId,
    resumeCheck: record?.conversationId ?? dead?.conversationId,
    revived: resume,
    lostAtStart: false,
  };
  legs.set(id, leg);
  try {
    const init = obj(
      await host.start({
        sessionId: id,
        agentId,
        autoApproveEdits: policy.autoApproveEdits,
        autoApproveCommands: policy.autoApproveCommands,
        resume,
        guardrails: policy.guardrails,
      }),
    ) as unknown as AgentInit;
    if (init?.auth?.state === 'required') {
      await host.stop(id).catch(() => undefined);
      throw new Error(init.auth.hint || `${init.agent?.name || agentId} needs to be signed in.`);
    }
    leg.init = init;
    leg.inProcess = init?.inProcess === true;
    for (const path of policy.allowances?.outside ?? []) await host.allowOutside(id, path);
    for (const path of policy.allowances?.unlocked ?? []) await host.unlock(id, path);
    if (leg.inProcess && resume) {
      if (record?.apiMessages?.length) host.inProcess.setHistory(id, record.apiMessages);
      else if (!dead) leg.lostAtStart = true;
    }
  } catch (error) {
    leg.dead = true;
    throw error;
  }
  return { leg, fresh: !resume };
}

export interface LegAnswer {
  stopReason: string;
  sessionId: string;
  agentName: string;
  text: string;
  threadLost: boolean;
  compacted: boolean;
}

/** What a leg's question is for: its usage is booked under this step. */
export type LegStep = 'hand-off' | 'summary' | 'compaction' | 'escalation';

export const BUSY_LEG = 'that participant is still busy with the previous hand-off';

/** Sends one question to a leg and collects its answer. */
export async function sendToLeg(
  host: LegHost,
  leg: Leg,
  a: {
    text: string;
    context: unknown;
    options: Record<string, unknown>;
    silent: boolean;
    step: LegStep;
  },
): Promise<LegAnswer> {
  if (leg.running) throw new Error(BUSY_LEG);
  leg.running = true;
  leg.tap = { text: '', silent: a.silent, step: a.step };
  const options = { ...a.options };
  if (leg.kind !== 'claude' && leg.conversationId) options.conversationId = leg.conversationId;
  const agentName = leg.init?.agent?.name || leg.agentId;
  try {
    const raw = leg.inProcess
      ? await host.inProcess.run(leg.id, a.text, a.context, options)
      : await host.prompt(leg.id, a.text, a.context, options);
    const r = obj(raw);
    const collected = leg.tap?.text ?? '';
    let threadLost = leg.lostAtStart || r.threadLost === true;
    if (typeof r.conversationId === 'string' && r.conversationId) {
      if (leg.resumeCheck && r.conversationId !== leg.resumeCheck) threadLost = true;
      leg.conversationId = r.conversationId;
    }
    leg.lostAtStart = false;
    leg.resumeCheck = undefined;
    if (r.stopReason === 'error') {
      throw new Error(
        typeof r.error === 'string' && r.error ? r.error : `${agentName} reported an error`,
      );
    }
    return {
      stopReason: typeof r.stopReason === 'string' ? r.stopReason : 'end_turn',
      sessionId: leg.id,
      agentName,
      text: collected,
      threadLost,
      compacted: r.compacted === true,
    };
  } finally {
    leg.running = false;
    leg.tap = null;
  }
}

/**
 * What a leg's update does: text deltas feed the tap (and are hidden for a silent leg), usage is
 * tagged with the participant and step. Answers null for an update that is not shown.
 */
export function tapUpdate(leg: Leg, raw: unknown): unknown {
  const u = obj(raw);
  if (!leg.tap) return raw;
  if (u.type === 'agent_message_delta') {
    leg.tap.text += typeof u.text === 'string' ? u.text : '';
    return leg.tap.silent ? null : raw;
  }
  if (leg.tap.silent && u.type === 'agent_thought_delta') return null;
  if (u.type === 'usage') {
    return tagLegUsage(u, {
      claude: leg.kind === 'claude',
      step: leg.tap.step,
      notes: leg.kind === 'notes',
    });
  }
  return raw;
}

/** A leg session's state: ended states only mark the leg dead. */
export function legState(leg: Leg, state: string): void {
  if (state === 'failed' || state === 'exited' || state === 'stopped') leg.dead = true;
}

/** Cancels every running leg of a conversation. */
export function cancelLegs(host: LegHost, conversation: string): void {
  for (const l of legsOf(conversation)) {
    if (!l.running) continue;
    if (l.inProcess) host.inProcess.cancel(l.id);
    else void host.cancel(l.id).catch(() => undefined);
  }
}

/** Stops and forgets every leg of a conversation (closing it, or a new folder). */
export function forgetLegs(host: LegHost, conversation: string): void {
  for (const l of legsOf(conversation)) {
    legs.delete(l.id);
    if (!l.dead) void host.stop(l.id).catch(() => undefined);
  }
  parked.delete(conversation);
}

/** Stops a leg and forgets it (the notes leg after a compaction). */
export function dropLeg(host: LegHost, leg: Leg): void {
  legs.delete(leg.id);
  if (!leg.dead) void host.stop(leg.id).catch(() => undefined);
}

/** Sleep: legs that are idle and run in a process stop and are kept as parked records. */
export function parkLegs(host: LegHost, conversation: string): void {
  const records = [...parkedOf(conversation)];
  for (const l of legsOf(conversation)) {
    if (l.running || l.inProcess || l.kind === 'notes') continue;
    legs.delete(l.id);
    if (!l.dead) void host.stop(l.id).catch(() => undefined);
    const rest = records.filter((p) => p.kind !== l.kind);
    records.length = 0;
    records.push(...rest, {
      kind: l.kind,
      agentId: l.agentId,
      sessionId: l.id,
      conversationId: l.conversationId,
    });
  }
  setParked(conversation, records);
}

/** What the conversation stores: one live or parked claude and osprine leg each. */
export function storedLegs(host: LegHost, conversation: string): ParkedLeg[] {
  const out: ParkedLeg[] = [];
  for (const kind of ['claude', 'osprine'] as const) {
    const live = legsOf(conversation).find((l) => l.kind === kind);
    if (live) {
      out.push({
        kind,
        agentId: live.agentId,
        sessionId: live.id,
        ...(live.conversationId ? { conversationId: live.conversationId } : {}),
        ...(live.inProcess ? { apiMessages: host.inProcess.history(live.id) } : {}),
      });
      continue;
    }
    const record = parkedOf(conversation).find((p) => p.kind === kind);
    if (record) out.push(record);
  }
  return out;
}

/** Reads stored leg records back as parked ones. */
export function readLegs(raw: unknown): ParkedLeg[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .map(obj)
    .filter((r) => (r.kind === 'claude' || r.kind === 'osprine') && typeof r.agentId === 'string')
    .filter((r) => typeof r.sessionId === 'string' && r.sessionId)
    .map((r) => ({
      kind: r.kind as LegKind,
      agentId: r.agentId as string,
      sessionId: r.sessionId as string,
      ...(typeof r.conversationId === 'string' ? { conversationId: r.conversationId } : {}),
      ...(Array.isArray(r.apiMessages) ? { apiMessages: r.apiMessages } : {}),
    }));
}

/**
 * The session ids of a conversation's legs, of one agent or of any: the live ones and those its
 * stored state names.
 */
export function legSessionIds(conversation: string, stored: unknown, agentId?: string): string[] {
  const ids = [
    ...legsOf(conversation)
      .filter((l) => !agentId || l.agentId === agentId)
      .map((l) => l.id),
    ...readLegs(stored)
      .filter((l) => !agentId || l.agentId === agentId)
      .map((l) => l.sessionId),
  ];
  return [...new Set(ids)];
}

/** Forgets everything (tests). */
export function resetLegs(): void {
  legs.clear();
  parked.clear();
}
