// How the panel sorts and labels conversations: the six groups in display order, each card's
// status text, the two forms of age, the agent phase the layout follows, and the stage's rule.

import { isOrchestrated } from '../conversation';
import type { Conversation } from '../types';

export type Group = 'needs' | 'waiting' | 'working' | 'new' | 'resting' | 'parked';

export const GROUP_ORDER: readonly Group[] = [
  'needs',
  'waiting',
  'working',
  'new',
  'resting',
  'parked',
];

export const GROUP_LABELS: Record<Group, string> = {
  needs: 'Needs you',
  waiting: 'Waiting on you',
  working: 'Working',
  new: 'New',
  resting: 'Resting',
  parked: 'Parked',
};

export const hasApprovals = (c: Conversation) =>
  c.pendingEdits.length > 0 || c.pendingCommands.length > 0;

export function groupOf(c: Conversation): Group {
  if (c.parked) return 'parked';
  if (hasApprovals(c)) return 'needs';
  if (c.status === 'busy' || c.status === 'starting') return 'working';
  if (c.status === 'idle') return c.turns.length ? 'waiting' : 'new';
  return 'resting';
}

const waitingSince = (c: Conversation) => c.idleSince ?? c.turns.at(-1)?.at ?? c.createdAt;
const lastActive = (c: Conversation) =>
  Math.max(c.idleSince ?? 0, c.turns.at(-1)?.at ?? 0, c.createdAt);

function compare(g: Group, a: Conversation, b: Conversation): number {
  let d = 0;
  if (g === 'needs' || g === 'waiting') d = waitingSince(a) - waitingSince(b);
  else if (g === 'resting' || g === 'parked') d = lastActive(b) - lastActive(a);
  if (d !== 0) return d;
  if (a.createdAt !== b.createdAt) return a.createdAt - b.createdAt;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

/** The conversations in their groups, groups in display order, empty groups left out. */
export function groupConversations(
  list: Conversation[],
): { group: Group; items: Conversation[] }[] {
  return GROUP_ORDER.map((group) => ({
    group,
    items: list.filter((c) => groupOf(c) === group).sort((a, b) => compare(group, a, b)),
  })).filter((g) => g.items.length > 0);
}

/** Every conversation in group order, for the bar. */
export const inGroupOrder = (list: Conversation[]) =>
  groupConversations(list).flatMap((g) => g.items);

export function cardStatus(c: Conversation): string {
  if (hasApprovals(c)) return 'needs you';
  if (c.status === 'busy') {
    const last = c.turns.at(-1);
    const blocks = last?.role === 'agent' ? last.blocks : [];
    for (let i = blocks.length - 1; i >= 0; i--) {
      const b = blocks[i];
      if (b.kind === 'tool' && b.tool.status === 'running') return b.tool.title || 'working…';
    }
    const tail = blocks.at(-1);
    if (!tail || tail.kind === 'thought') return 'thinking…';
    return tail.kind === 'text' ? 'writing…' : 'working…';
  }
  if (c.status === 'starting') return 'starting…';
  if (c.status === 'dormant')
    return c.note?.startsWith('Asleep') ? 'asleep — send to wake' : 'paused — send to resume';
  if (c.status === 'failed' || c.status === 'exited') return c.error || 'stopped';
  if (c.status === 'stopped') return 'stopped';
  return c.turns.length ? 'waiting on you' : 'ready';
}

/** "just now", "5 min ago", "3 h ago", "2 d ago". */
export function shortAge(then: number, now: number): string {
  const s = Math.max(0, now - then) / 1000;
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return `${Math.floor(s / 86400)} d ago`;
}

/** "moments ago", "1 minute ago", "3 hours ago", "2 days ago". */
export function longAge(then: number, now: number): string {
  const s = Math.max(0, now - then) / 1000;
  if (s < 60) return 'moments ago';
  const [n, unit] =
    s < 3600
      ? [Math.round(s / 60), 'minute']
      : s < 86400
        ? [Math.round(s / 3600), 'hour']
        : [Math.round(s / 86400), 'day'];
  return `${n} ${unit}${n === 1 ? '' : 's'} ago`;
}

export type AgentPhase = 'none' | 'needs' | 'working' | 'waiting';

export function agentPhase(panelOpen: boolean, c: Conversation | null | undefined): AgentPhase {
  if (!panelOpen || !c) return 'none';
  if (hasApprovals(c)) return 'needs';
  if (c.status === 'busy' || c.status === 'starting') return 'working';
  return 'waiting';
}

/** Whether the Copilot page the conversation drives is on the stage (Show Copilot). */
export const copilotOnStage = (shown: boolean, c: Conversation | null) =>
  shown && !!c && isOrchestrated(c.agentId);

/** Whether the stage shows: something is on it, else the user's pin, else (when auto) activity. */
export function stageShown(o: {
  onStage: boolean;
  conversation: Conversation | null;
  pinned: boolean | null;
  auto: boolean;
}): boolean {
  if (o.onStage) return true;
  const c = o.conversation;
  if (!c) return false;
  if (o.pinned !== null) return o.pinned;
  if (!o.auto) return false;
  const phase = agentPhase(true, c);
  if (phase === 'working' || phase === 'needs') return true;
  const lastAgent = [...c.turns].reverse().find((t) => t.role === 'agent');
  return !!lastAgent?.blocks.some((b) => b.kind === 'tool');
}

/** The error box unless the error repeats a failed step of the last agent turn. */
export function showsError(c: Conversation): boolean {
  if (!c.error) return false;
  const lastAgent = [...c.turns].reverse().find((t) => t.role === 'agent');
  const head = c.error.slice(0, 60);
  return !lastAgent?.blocks.some(
    (b) =>
      b.kind === 'tool' &&
      b.tool.status === 'error' &&
      !!b.tool.error &&
      c.error!.includes(b.tool.error.slice(0, 60)) &&
      head.length > 0,
  );
}
