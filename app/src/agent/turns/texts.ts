// The words of the turn view: durations, the work summary, chapter heads, step cards' marks and
// bodies, how a turn ended, and the "Try again" offers.

import {
  mentionsCopilot,
  osprineStage,
  type Chapter,
  type Segment,
  type ShapedTurn,
} from './shape';
import type { ToolStep, Turn } from '../types';

export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)} s`;
  const m = Math.floor(ms / 60_000);
  return `${m}m ${Math.round((ms - m * 60_000) / 1000)}s`;
}

const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** The work summary's parts, joined by " · " where it is one text. */
export function workSummary(t: ShapedTurn, chapters: Chapter[]): string[] {
  const parts = [t.live ? 'Working' : 'Worked'];
  const s = t.stats;
  const counted: string[] = [];
  if (s.reads) counted.push(count(s.reads, 'read', 'reads'));
  if (s.searches) counted.push(count(s.searches, 'search', 'searches'));
  if (s.commands) counted.push(count(s.commands, 'command', 'commands'));
  if (s.edits) counted.push(count(s.edits, 'edit', 'edits'));
  const stages = chapters
    .filter((c) => c.source === 'osprine')
    .flatMap((c) => c.steps)
    .map((st) => {
      const o = osprineStage(st);
      return o.rejected ? `${o.stage} ✕` : o.stage;
    });
  const steps = chapters.reduce((n, c) => n + c.steps.length, 0);
  if (counted.length) parts.push(...counted);
  else if (stages.length) parts.push(stages.join(' → '));
  else if (
    chapters.length &&
    chapters.every((c) => c.source === 'relay') &&
    chapters.some((c) => c.steps.some(mentionsCopilot))
  )
    parts.push(`relayed to Copilot in ${count(steps, 'step', 'steps')}`);
  else parts.push(count(steps, 'step', 'steps'));
  const failed = chapters.reduce(
    (n, c) => n + c.steps.filter((x) => x.status === 'error').length,
    0,
  );
  if (failed) parts.push(`${failed} failed`);
  if (chapters.length > 1) parts.push(count(chapters.length, 'stage', 'stages'));
  return parts;
}

export function chapterLabel(c: Chapter): string {
  if (c.remarks.length) return c.remarks[0];
  if (c.source === 'relay') return c.steps.some(mentionsCopilot) ? 'Relaying to Copilot' : 'Tolvar';
  if (c.source === 'osprine') return 'Osprine';
  return 'Working';
}

export function chapterStats(c: Chapter): string {
  const parts = [count(c.steps.length, 'step', 'steps')];
  const ms = c.steps.reduce((t, s) => t + (s.durationMs ?? 0), 0);
  if (ms > 0) parts.push(formatDuration(ms));
  const failed = c.steps.filter((s) => s.status === 'error').length;
  if (failed) parts.push(`${failed} failed`);
  return parts.join(' · ');
}

// ---- step cards ----

const MARKS: Record<string, string> = {
  edit: '✎',
  execute: '$',
  read: '⌸',
  search: '⌕',
  fetch: '↯',
  think: '◇',
};
export const stepMark = (kind: string) => MARKS[kind] ?? '·';

/** A step's title as verb and target (an agent's own tool steps), or whole. */
export function splitTitle(step: ToolStep, leg: boolean): { verb: string; target: string } {
  if (!leg) return { verb: step.title, target: '' };
  const m = /^(\S+)\s+([\s\S]*)$/.exec(step.title);
  return m ? { verb: m[1], target: m[2] } : { verb: step.title, target: '' };
}

export function stepTooltip(step: ToolStep): string {
  if (step.status === 'running') return step.title;
  return [step.title, (step.result ?? '').slice(0, 400), step.error ?? '']
    .filter(Boolean)
    .join('\n\n');
}

/** The value a running step works on: its command, path or query (with the glob of a search). */
export function primaryValue(step: ToolStep): string | null {
  const i = step.input ?? {};
  if (typeof i.command === 'string') return i.command;
  if (typeof i.path === 'string') return i.path;
  if (typeof i.query === 'string')
    return typeof i.glob === 'string' && i.glob ? `${i.query}   in ${i.glob}` : i.query;
  return null;
}

export const lastLines = (text: string, n: number) =>
  text.replace(/\n$/, '').split('\n').slice(-n).join('\n');

/** The step's input as two-space JSON; long text fields stand in for the diff below. */
export function inputText(input: Record<string, unknown>): string {
  const shown = Object.fromEntries(
    Object.entries(input).map(([k, v]) => [
      k,
      typeof v === 'string' && v.length > 200 ? `[${v.length} characters — see the diff below]` : v,
    ]),
  );
  return JSON.stringify(shown, null, 2);
}

/** A step's result as the card shows it. */
export function resultText(step: ToolStep): string | null {
  const raw = step.result;
  if (raw === undefined || raw === null || raw === '') return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return raw;
  }
  if (!parsed || typeof parsed !== 'object') return raw;
  const o = parsed as Record<string, unknown>;
  if (typeof o.text === 'string') return o.text;
  const isCommand = step.kind === 'execute' || step.tool === 'run_command';
  if (isCommand && ('exitCode' in o || 'stdout' in o)) {
    const lines = [`exit ${o.exitCode ?? '?'}${o.timedOut ? ' (timed out)' : ''}`];
    if (typeof o.stdout === 'string' && o.stdout) lines.push(o.stdout);
    if (typeof o.stderr === 'string' && o.stderr) lines.push('[stderr]', o.stderr);
    return lines.join('\n');
  }
  return JSON.stringify(parsed, null, 2);
}

const COPILOT_PARTS = new Set([
  'pane',
  'auth',
  'ready',
  'attach',
  'upload',
  'type',
  'send',
  'wait',
  'read',
]);
const WORKSPACE_PARTS = new Set([
  'pick',
  'search',
  'compose',
  'patch',
  'files',
  'queue',
  'brief',
  'route',
]);

/** Whom a step was addressed to, and the Copilot message number when the id carries one. */
export function stepAddress(
  step: ToolStep,
  agentId: string,
): { target: string; message: number | null } {
  // Every other agent's steps are calls of the host's tools.
  if (agentId !== 'tolvar' && agentId !== 'copilot') return { target: 'Workspace', message: null };
  const parts = step.id.split('-');
  const last = parts[parts.length - 1];
  const before = parts[parts.length - 2] ?? '';
  const m = /^m(\d+)$/.exec(before);
  let target = 'unknown';
  if (COPILOT_PARTS.has(last)) target = 'Copilot';
  else if (WORKSPACE_PARTS.has(last)) target = 'Workspace';
  else if (before === 'handoff' && last === 'claude') target = 'Claude';
  else if (before === 'handoff' && last === 'osprine') target = 'Osprine';
  return { target, message: m ? Number(m[1]) : null };
}

export function clockTime(ms: number): string {
  const d = new Date(ms);
  const p = (n: number, w = 2) => String(n).padStart(w, '0');
  return `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`;
}

// ---- how a turn ended ----

/** The hand-off card's error when the hand-off failed. */
export const handoffError = (t: ShapedTurn) =>
  t.handoff && t.handoff.status === 'error' ? (t.handoff.error ?? 'failed') : null;

const hasOutput = (t: ShapedTurn) =>
  t.artifacts.length > 0 || t.segments.some((s) => s.answer !== null || s.notes.length > 0);

/** The line under a finished turn, or null when it ended normally with something to show. */
export function turnEndText(
  turn: Turn,
  t: ShapedTurn,
): { text: string; error: string | null } | null {
  const reason = turn.stopReason;
  if (!reason) return null;
  const failed = handoffError(t);
  if (reason === 'end_turn' && !failed) {
    return hasOutput(t)
      ? null
      : { text: `${t.participant} finished without writing an answer.`, error: null };
  }
  if (reason === 'cancelled') return { text: 'Stopped — you cancelled this turn.', error: null };
  if (reason === 'max_tokens') return { text: 'Stopped at the length limit.', error: null };
  if (reason === 'refusal') return { text: `${t.participant} declined this one.`, error: null };
  if (reason === 'error' || failed)
    return { text: 'This turn ended with an error.', error: failed };
  return { text: reason.replace(/_/g, ' '), error: null };
}

export const escalationEndText = (s: Segment) =>
  s.failed ? { text: 'The escalation did not complete.', error: s.failed } : null;

// ---- trying again ----

export interface Retry {
  label: string;
  title: string;
  /** The message sent. */
  text: string;
}

const ROADS: { road: string; name: string; why: string }[] = [
  { road: 'claude', name: 'Claude', why: 'Claude reads the workspace itself and can run commands' },
  { road: 'copilot', name: 'Copilot', why: 'Copilot answers from the files Tolvar sends it' },
  { road: 'osprine', name: 'Osprine', why: 'Osprine answers from its own knowledge and tools' },
];

/** The user's message without a leading road command. */
export const withoutRoad = (text: string) =>
  text.replace(/^\/(claude|copilot|osprine|local)(\s+|$)/, '');

/** The offers under the last agent turn of an idle conversation, or none. */
export function retries(
  turn: Turn,
  t: ShapedTurn,
  userText: string | null,
  agentId: string,
): Retry[] {
  if (!turn.stopReason || userText === null) return [];
  const cancelled = turn.stopReason === 'cancelled';
  const due = handoffError(t) !== null || turn.stopReason !== 'end_turn' || !hasOutput(t);
  if (!due) return [];
  const out: Retry[] = [
    {
      label: cancelled ? 'Run it again' : 'Try again',
      title: 'Send the same message again',
      text: userText,
    },
  ];
  if (agentId === 'tolvar') {
    for (const r of ROADS) {
      if (r.name === t.participant) continue;
      out.push({
        label: `Ask ${r.name} instead`,
        title: `${r.why}. Sent as /${r.road}, so the route card records it as your choice.`,
        text: `/${r.road} ${withoutRoad(userText)}`,
      });
    }
  }
  return out;
}

/** The text of a user turn (without its pre-prompt notice). */
export function userText(turn: Turn | undefined): string | null {
  if (!turn || turn.role !== 'user') return null;
  const b = turn.blocks.find((x) => x.kind === 'text');
  return b && b.kind === 'text' ? b.text : null;
}

/** The route label: road, intent, kind, stop and "override". */
export function routeLabel(route: ToolStep | null): string | null {
  if (!route) return null;
  const i = route.input ?? {};
  const parts = [i.road, i.intent, i.kind, i.stopName ?? i.stop].filter(
    (v) => typeof v === 'string' && v,
  ) as string[];
  if (i.overridden === true) parts.push('override');
  return parts.length ? parts.join(' · ') : null;
}
