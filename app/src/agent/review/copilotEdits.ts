// Turning a Copilot answer into reviewed edits: the torn-read check, planning its patch blocks and
// whole files through the patch engine, and queuing each planned file as a host write, which the
// host raises as an edit approval like any agent's. The Copilot turn calls this after reading the
// answer and passes in how steps are recorded and how the answer is read again.

import { agent, patch, type PatchExpectation } from '../../ipc/commands';
import { errorText } from '../../ipc/bridge';
import {
  CLOSE_MARKER,
  OPEN_MARKER,
  outcomeLogLine,
  patchStepSummary,
  proposedText,
  rejectedText,
  skippedFencesText,
  wholeFileStepSummary,
  type PlanOutcome,
  type SkippedFence,
} from './outcomes';
import { dropRelayed, expectRelayed } from './relayed';

/** Edit distance, given up once it is past `limit`. */
export function withinDistance(a: string, b: string, limit: number): boolean {
  if (Math.abs(a.length - b.length) > limit) return false;
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const cur = [i];
    let best = i;
    for (let j = 1; j <= b.length; j++) {
      const v = Math.min(
        prev[j] + 1,
        cur[j - 1] + 1,
        prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1),
      );
      cur.push(v);
      if (v < best) best = v;
    }
    if (best > limit) return false;
    prev = cur;
  }
  return prev[b.length] <= limit;
}

/** Lines that look like a patch marker damaged by a read taken while the page was drawing. */
export function damagedLines(answer: string): string[] {
  return answer
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => {
      if (!l.startsWith('<<<') || !l.endsWith('>>>')) return false;
      if (l.startsWith(OPEN_MARKER) || l.startsWith('<<<END QUORVANE-PATCH')) return false;
      return (
        withinDistance(l, CLOSE_MARKER, 2) ||
        withinDistance(l.slice(0, OPEN_MARKER.length), OPEN_MARKER, 2)
      );
    });
}

export function tornNotice(rereadLength: number | null): string {
  return rereadLength !== null
    ? `*The answer was read while the page was still drawing it, and was read again (${rereadLength} characters) before anything was applied.*`
    : '*The answer was read while the page was still drawing it, and was still torn when read again; its damaged blocks are refused below and nothing from them is applied.*';
}

export const holdsPatches = (answer: string) =>
  answer.includes(OPEN_MARKER) || /^\s*--- .*\r?\n\s*\+\+\+ /m.test(answer);

export const holdsFences = (answer: string) => /```|~~~/.test(answer);

export const relayReason = (question: string) => `Tolvar relay: ${question.slice(0, 120)}`;

/**
 * Queues an ok outcome as a host write. The call is not awaited: the host answers only once the
 * user has applied or rejected the edit, long after the turn. A write the host throws out is
 * reported through `onRefused` with the outcome turned refused.
 */
export function queueWrite(
  conversationId: string,
  question: string,
  o: PlanOutcome,
  onRefused: (refused: PlanOutcome) => void,
): void {
  expectRelayed(conversationId, o.rel);
  agent
    .toolCall(conversationId, 'fs/write', {
      path: o.rel,
      text: o.newText,
      reason: relayReason(question),
    })
    .catch((error) => {
      dropRelayed(conversationId, o.rel);
      onRefused({ ...o, verdict: 'refused', note: errorText(error) });
    });
}

export interface FindEditsArgs {
  conversationId: string;
  root: string;
  answer: string;
  question: string;
  allowed: string[];
  expect: PatchExpectation[];
  /** A change turn: fences that are not files are listed, and nothing queued is warned about. */
  change: boolean;
}

export interface FindEditsDeps {
  /** Runs a named step of the turn; its detail is recorded with the step. */
  step<T>(title: string, body: () => Promise<{ value: T; detail: string }>): Promise<T>;
  /** Reads the answer again from the Copilot page. */
  readAgain(): Promise<string>;
  /** A queued write the host refused, from the whole files of the answer or from its patches. */
  onRefused(refused: PlanOutcome, wholeFile: boolean): void;
}

export interface FoundEdits {
  answer: string;
  queued: PlanOutcome[];
  rejected: PlanOutcome[];
  wholeFileRejected: PlanOutcome[];
  /** Markdown the answer is followed by, in order. */
  notes: string[];
  /** The timeline warning of a change turn that queued nothing. */
  warning: string | null;
}

interface PlanAnswer {
  outcomes?: PlanOutcome[];
  blocks?: number;
  none?: boolean;
  skipped?: SkippedFence[];
  fences?: number;
}

const QUIET = new Set(['superseded', 'no-op']);

export async function findEdits(a: FindEditsArgs, deps: FindEditsDeps): Promise<FoundEdits> {
  const out: FoundEdits = {
    answer: a.answer,
    queued: [],
    rejected: [],
    wholeFileRejected: [],
    notes: [],
    warning: null,
  };
  if (damagedLines(a.answer).length > 0) {
    const again = await deps.step('Read the answer again', async () => {
      const text = await deps.readAgain();
      return { value: text, detail: `${text.length} characters` };
    });
    const mended = damagedLines(again).length === 0;
    if (mended) out.answer = again;
    out.notes.push(tornNotice(mended ? again.length : null));
  }
  const answer = out.answer;
  const queue = (wholeFile: boolean) => (o: PlanOutcome) => {
    queueWrite(a.conversationId, a.question, o, (r) => deps.onRefused(r, wholeFile));
    out.queued.push(o);
  };
  if (holdsPatches(answer)) {
    const plan = await deps.step('Apply the patch as a reviewed diff', async () => {
      const p = ((await patch.plan(a.root, answer, a.allowed, a.expect)) ?? {}) as PlanAnswer;
      const outcomes = p.outcomes ?? [];
      const log = outcomes.map((o) => outcomeLogLine(o, false));
      const summary = patchStepSummary({
        blocks: p.blocks ?? outcomes.length,
        none: p.none === true,
        queued: outcomes.filter((o) => o.verdict === 'ok').length,
        rejected: outcomes.filter((o) => o.verdict !== 'ok').length,
        damaged: outcomes.filter((o) => o.verdict === 'damaged').length,
        normalised: outcomes.reduce((n, o) => n + (o.normalised ?? 0), 0),
        reinterpreted: outcomes.reduce((n, o) => n + (o.reinterpreted ?? 0), 0),
      });
      return { value: outcomes, detail: [summary, ...log].join('\n') };
    });
    const ok = plan.filter((o) => o.verdict === 'ok');
    ok.forEach(queue(false));
    out.rejected.push(...plan.filter((o) => o.verdict !== 'ok'));
    if (ok.length) out.notes.push(proposedText(ok, false));
    if (out.rejected.length) out.notes.push(rejectedText(out.rejected, false));
  }
  if (holdsFences(answer)) {
    const plan = await deps.step('Take the whole files out of the answer', async () => {
      const p = ((await patch.wholeFiles(a.root, answer, a.allowed, a.expect)) ?? {}) as PlanAnswer;
      const outcomes = p.outcomes ?? [];
      const ok = outcomes.filter((o) => o.verdict === 'ok');
      const summary = wholeFileStepSummary({
        fences: p.fences ?? 0,
        none: p.none === true,
        queuedNew: ok.filter((o) => o.isNew).length,
        queuedUpdates: ok.filter((o) => !o.isNew).length,
        refused: outcomes.filter((o) => o.verdict !== 'ok' && !QUIET.has(o.verdict)).length,
        quiet: outcomes.filter((o) => QUIET.has(o.verdict)).length,
        skipped: p.skipped?.length ?? 0,
      });
      const log = outcomes.filter((o) => !QUIET.has(o.verdict)).map((o) => outcomeLogLine(o, true));
      return {
        value: { outcomes, skipped: p.skipped ?? [], fences: p.fences ?? 0 },
        detail: [summary, ...log].join('\n'),
      };
    });
    const ok = plan.outcomes.filter((o) => o.verdict === 'ok');
    ok.forEach(queue(true));
    const refused = plan.outcomes.filter((o) => o.verdict !== 'ok' && !QUIET.has(o.verdict));
    out.wholeFileRejected.push(...refused);
    if (ok.length) out.notes.push(proposedText(ok, true));
    if (refused.length) out.notes.push(rejectedText(refused, true));
    const skipped = plan.skipped.filter((s) => !/patch leg/.test(s.why));
    if (a.change && skipped.length) out.notes.push(skippedFencesText(skipped, plan.fences));
  }
  if (a.change && out.queued.length === 0) out.warning = 'No change in the answer';
  return out;
}
