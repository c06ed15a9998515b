// An agent turn as the panel draws it: the orchestrator's bookkeeping cards picked out, who
// answered, the work in chapters of steps, the answer and what came after it, split into segments
// where a Tolvar turn started another round. Pure: the view and the export both read this.

import type { Artifact, Block, Conversation, ToolStep, Turn } from '../types';

export type Source = 'relay' | 'leg' | 'osprine';
export type SegmentKind = 'ask' | 'correction' | 'again' | 'chain' | 'escalation';

export interface Chapter {
  source: Source;
  steps: ToolStep[];
  remarks: string[];
  /** What the answer service streamed while this chapter ran. */
  draft: string;
}

export interface Segment {
  kind: SegmentKind;
  attempt: number;
  route: ToolStep | null;
  chapters: Chapter[];
  answer: string | null;
  /** The answer may still turn out to be a remark. */
  provisional: boolean;
  notes: string[];
  after: ToolStep[];
  /** The escalation's step failed: its error. */
  failed: string | null;
}

export interface TurnStats {
  steps: number;
  reads: number;
  searches: number;
  commands: number;
  edits: number;
  failed: number;
  durationMs: number | null;
}

export interface ShapedTurn {
  route: ToolStep | null;
  brief: ToolStep | null;
  handoff: ToolStep | null;
  since: ToolStep | null;
  participant: string;
  model: string | null;
  via: string | null;
  notices: string[];
  segments: Segment[];
  artifacts: Artifact[];
  stats: TurnStats;
  live: boolean;
}

export interface ShapeContext {
  /** The conversation's agent id and shown name. */
  agentId: string;
  agentName: string;
  /** The turn is still running. */
  live: boolean;
}

const ORCHESTRATED = new Set(['tolvar', 'copilot']);

/** The name a conversation's agent goes by in its turns. */
export function agentNameOf(c: Pick<Conversation, 'init' | 'agentName' | 'agentId'>): string {
  return c.init?.agent?.name || c.agentName || (c.agentId === 'tolvar' ? 'Tolvar' : c.agentId);
}

const isRoute = (s: ToolStep) => /-route$/.test(s.id);
const isBrief = (s: ToolStep) => /-brief$/.test(s.id);
const isHandoff = (s: ToolStep) => /-handoff-[a-z]+$/.test(s.id);
const isSince = (s: ToolStep) => /-since-[a-z]+$/.test(s.id);
const isCard = (s: ToolStep) => isRoute(s) || isBrief(s) || isHandoff(s) || isSince(s);
export const mentionsCopilot = (s: ToolStep) => /copilot/i.test(s.title);

// The orchestrator's own step ids end in one of these (a Copilot message's steps after "m" and
// its number).
const RELAY_SUFFIX =
  /-(route|queue|pane|auth|thread|pick|read|reread|exchange|patch|files|escalate|brief|local-pick|local-search|handoff-[a-z]+|since-[a-z]+|(m\d+-)?(ready|attach|upload|compose|type|send|wait))$/;

export function sourceOf(step: ToolStep, orchestrated: boolean): Source {
  if (step.tool === 'osprine_step') return 'osprine';
  if (orchestrated && RELAY_SUFFIX.test(step.id)) return 'relay';
  return 'leg';
}

/** An osprine step's stage, and whether the service rejected it. */
export function osprineStage(step: ToolStep): { stage: string; rejected: boolean } {
  const [stage, ...rest] = step.title.split(' — ');
  const detail = rest.join(' — ');
  return { stage, rejected: /not satisfied|failed/i.test(detail) };
}

/** A short plain text: one paragraph, no heading, table or list, at most 480 characters. */
export function isPlainShort(text: string): boolean {
  const t = text.trim();
  if (t.length > 480) return false;
  if (/\n\s*\n/.test(t)) return false;
  return !/^\s*(#{1,6}\s|\||[-*+]\s|\d+[.)]\s)/m.test(t);
}

/** A text made only of italic paragraphs: the orchestrator's aside. */
export function isAside(text: string): boolean {
  const paras = text
    .trim()
    .split(/\n\s*\n/)
    .map((p) => p.trim())
    .filter(Boolean);
  return paras.length > 0 && paras.every((p) => /^(\*[^*][\s\S]*\*|_[^_][\s\S]*_)$/.test(p));
}

function segmentKind(route: ToolStep): { kind: SegmentKind; attempt: number } {
  const input = route.input ?? {};
  const purpose = input.purpose;
  if (purpose === 'correction')
    return { kind: 'correction', attempt: typeof input.attempt === 'number' ? input.attempt : 1 };
  if (purpose === 'again') return { kind: 'again', attempt: 0 };
  if (purpose === 'chain' || input.road === 'chain') return { kind: 'chain', attempt: 0 };
  return { kind: 'ask', attempt: 0 };
}

const emptySegment = (kind: SegmentKind, route: ToolStep | null, attempt = 0): Segment => ({
  kind,
  attempt,
  route,
  chapters: [],
  answer: null,
  provisional: false,
  notes: [],
  after: [],
  failed: null,
});

type Item = { text: string; kind: 'text' | 'thought' } | { step: ToolStep };

/** Splits a segment's items into chapters, answer, notes and steps after the answer. */
function fillSegment(seg: Segment, items: Item[], orchestrated: boolean, live: boolean): void {
  let answerAt = -1;
  for (let i = items.length - 1; i >= 0; i--) {
    const it = items[i];
    if ('text' in it && it.kind === 'text' && it.text.trim()) {
      if (orchestrated && isAside(it.text) && answerAt < 0) {
        seg.notes.unshift(it.text);
        continue;
      }
      answerAt = i;
      break;
    }
  }
  if (answerAt >= 0 && live) {
    const later = items.slice(answerAt + 1).some((it) => 'step' in it);
    const running = items.some((it) => 'step' in it && it.step.status === 'running');
    if (later) answerAt = -1;
    else if (running || isPlainShort((items[answerAt] as { text: string }).text))
      seg.provisional = true;
  }
  let pending: string[] = [];
  let current: Chapter | null = null;
  items.forEach((it, i) => {
    if (i === answerAt) {
      seg.answer = (it as { text: string }).text;
      return;
    }
    if (answerAt >= 0 && i > answerAt) {
      if ('step' in it) {
        if (!it.step.dismissed) seg.after.push(it.step);
      } else if (it.kind === 'text' && !seg.notes.includes(it.text)) seg.notes.push(it.text);
      return;
    }
    if ('step' in it) {
      const source = sourceOf(it.step, orchestrated);
      if (!current || current.source !== source) {
        current = { source, steps: [], remarks: [], draft: '' };
        seg.chapters.push(current);
      }
      current.remarks.push(...pending);
      pending = [];
      current.steps.push(it.step);
      if (/^Escalate to Claude/.test(it.step.title) && it.step.status === 'error')
        seg.failed = it.step.error ?? 'failed';
      return;
    }
    if (!it.text.trim() || seg.notes.includes(it.text)) return;
    if (current && current.source === 'osprine' && it.kind === 'text') current.draft += it.text;
    else if (current && items.slice(i + 1).every((x) => !('step' in x)))
      current.remarks.push(it.text);
    else pending.push(it.text);
  });
  if (pending.length) {
    if (current) (current as Chapter).remarks.push(...pending);
    else if (seg.answer === null)
      seg.chapters.push({ source: 'leg', steps: [], remarks: pending, draft: '' });
  }
}

function duration(
  route: ToolStep | null,
  handoff: ToolStep | null,
  steps: ToolStep[],
): number | null {
  const d = (s: ToolStep | null) =>
    s
      ? (s.durationMs ??
        (s.startedAt !== undefined && s.endedAt !== undefined ? s.endedAt - s.startedAt : null))
      : null;
  const r = d(route);
  if (r !== null && r > 1000) return r;
  const h = d(handoff);
  if (h !== null) return h;
  const starts = steps.map((s) => s.startedAt).filter((v): v is number => typeof v === 'number');
  const ends = steps.map((s) => s.endedAt).filter((v): v is number => typeof v === 'number');
  if (starts.length && ends.length) return Math.max(...ends) - Math.min(...starts);
  const sum = steps.reduce((t, s) => t + (s.durationMs ?? 0), 0);
  return sum > 0 ? sum : null;
}

function answeredBy(
  handoff: ToolStep | null,
  steps: ToolStep[],
  ctx: ShapeContext,
): { participant: string; model: string | null; via: string | null } {
  if (!ORCHESTRATED.has(ctx.agentId)) return { participant: ctx.agentName, model: null, via: null };
  if (handoff && /claude/i.test(handoff.title)) {
    const m = /\(([^)]+)\)|\[([^\]]+)\]/.exec(handoff.title);
    return { participant: 'Claude', model: m ? (m[1] ?? m[2]) : null, via: 'Tolvar' };
  }
  if (handoff && /osprine/i.test(handoff.title))
    return { participant: 'Osprine', model: null, via: 'Tolvar' };
  if (steps.some(mentionsCopilot)) return { participant: 'Copilot', model: null, via: 'Tolvar' };
  return { participant: ctx.agentName, model: null, via: null };
}

export function shapeTurn(turn: Turn, ctx: ShapeContext): ShapedTurn {
  const orchestrated = ORCHESTRATED.has(ctx.agentId);
  const out: Omit<ShapedTurn, 'participant' | 'model' | 'via' | 'stats'> = {
    route: null,
    brief: null,
    handoff: null,
    since: null,
    notices: [],
    segments: [],
    artifacts: [],
    live: ctx.live,
  };
  const allSteps: ToolStep[] = [];
  const groups: { seg: Segment; items: Item[] }[] = [];
  const open = (seg: Segment) => groups.push({ seg, items: [] });
  const visit = (b: Block) => {
    if (b.kind === 'notice') return void out.notices.push(b.text);
    if (b.kind === 'artifact')
      return void out.artifacts.push(
        b.savedTo ? { ...b.artifact, savedTo: b.savedTo } : b.artifact,
      );
    if (b.kind === 'text' || b.kind === 'thought') {
      if (!groups.length) open(emptySegment('ask', null));
      groups[groups.length - 1].items.push({ text: b.text, kind: b.kind });
      return;
    }
    const s = b.tool;
    if (isRoute(s)) {
      if (!out.route) {
        out.route = s;
        if (groups.length) groups[groups.length - 1].seg.route = s;
        else open(emptySegment('ask', s));
      } else {
        const k = segmentKind(s);
        open(emptySegment(k.kind, s, k.attempt));
      }
      return;
    }
    if (isBrief(s)) return void (out.brief = s);
    if (isHandoff(s)) return void (out.handoff = s);
    if (isSince(s)) return void (out.since = s);
    if (s.dismissed) return;
    allSteps.push(s);
    if (/^Escalate to Claude/.test(s.title)) open(emptySegment('escalation', null));
    else if (!groups.length) open(emptySegment('ask', null));
    groups[groups.length - 1].items.push({ step: s });
  };
  turn.blocks.forEach(visit);
  if (!groups.length) open(emptySegment('ask', out.route));
  for (const g of groups) {
    fillSegment(g.seg, g.items, orchestrated, ctx.live);
    out.segments.push(g.seg);
  }
  const who = answeredBy(out.handoff, allSteps, ctx);
  const stats: TurnStats = {
    steps: allSteps.length,
    reads: allSteps.filter((s) => s.kind === 'read').length,
    searches: allSteps.filter((s) => s.kind === 'search').length,
    commands: allSteps.filter((s) => s.kind === 'execute').length,
    edits: allSteps.filter((s) => s.kind === 'edit').length,
    failed: allSteps.filter((s) => s.status === 'error').length,
    durationMs: duration(
      out.route,
      out.handoff,
      allSteps.filter((s) => !isCard(s)),
    ),
  };
  return { ...out, ...who, stats };
}

/** The chapter that is current while live: the one with a running step, else the last. */
export function currentChapter(chapters: Chapter[]): number {
  const running = chapters.findIndex((c) => c.steps.some((s) => s.status === 'running'));
  return running >= 0 ? running : chapters.length - 1;
}

/** Where the chapters shown while live begin: the current one or the fourth from the end. */
export function firstShownChapter(chapters: Chapter[]): number {
  return Math.max(0, Math.min(currentChapter(chapters), chapters.length - 4));
}

/** The steps a live chapter lists: its last three and any failed ones. */
export function liveSteps(steps: ToolStep[]): { shown: ToolStep[]; hidden: number } {
  const last = new Set(steps.slice(-3));
  const shown = steps.filter((s) => last.has(s) || s.status === 'error');
  return { shown, hidden: steps.length - shown.length };
}
