// What becomes of a patch that did not land: asked for again (a correction), handed to Claude (an
// escalation) or set aside (parked) with the reason, and the texts of each. The limits keep every
// loop finite: two corrections, two escalations per conversation.

import { OPEN_MARKER, CLOSE_MARKER, rejectedText, type PlanOutcome } from './outcomes';

export const MAX_CORRECTIONS = 2;
export const MAX_ESCALATIONS = 2;
export const PROPOSAL_LIMIT = 16_000;

const CORRECT_ONCE = new Set(['elided', 'malformed', 'truncated', 'duplicate']);
const CORRECT_TWICE = new Set([
  'anchor-miss',
  'anchor-ambiguous',
  'no-op',
  'drifted',
  'out-of-scope',
]);
const ANCHOR_FAILURES = new Set(['anchor-miss', 'anchor-ambiguous']);

export type Decision =
  | { action: 'correct' }
  | { action: 'escalate' }
  | { action: 'park'; reason: string };

export interface DecisionContext {
  /** Corrections asked so far in this turn; 0 on the first answer. */
  attempt: number;
  /** The conversation's stop (0 Off, 1 Reserve, 2 Balanced …). */
  stop: number;
  /** Escalations this conversation has spent. */
  escalations: number;
}

const DECLINED = 'the write was declined';

/** The decision for one rejected outcome. */
export function decide(o: PlanOutcome, ctx: DecisionContext): Decision {
  const v = o.verdict;
  if (v === 'refused') return { action: 'park', reason: DECLINED };
  if (v === 'damaged')
    return {
      action: 'park',
      reason:
        'the answer was read while the page was still drawing it; nothing from a torn block is applied',
    };
  if (!CORRECT_ONCE.has(v) && !CORRECT_TWICE.has(v))
    return { action: 'park', reason: `${v}: asking again cannot change this` };
  const limit = CORRECT_ONCE.has(v) ? 1 : MAX_CORRECTIONS;
  if (ctx.attempt < limit) return { action: 'correct' };
  if (v === 'out-of-scope')
    return {
      action: 'park',
      reason:
        'a change outside the files this turn was about is never escalated; ask for it by name',
    };
  if (ctx.stop === 0)
    return { action: 'park', reason: 'Claude is off at this stop, so nothing escalates' };
  if (ctx.stop === 1)
    return {
      action: 'park',
      reason:
        'at Reserve you adjudicate a patch that will not land; move to Balanced to let Claude take it',
    };
  if (ctx.escalations >= MAX_ESCALATIONS)
    return {
      action: 'park',
      reason: `this conversation has spent its ${MAX_ESCALATIONS} escalations`,
    };
  return { action: 'escalate' };
}

export interface Decisions {
  correct: PlanOutcome[];
  escalate: PlanOutcome[];
  park: { outcome: PlanOutcome; reason: string }[];
}

/** Decides every rejected outcome of a turn; each escalated file counts against the limit. */
export function decideAll(rejected: PlanOutcome[], ctx: DecisionContext): Decisions {
  const out: Decisions = { correct: [], escalate: [], park: [] };
  let spent = ctx.escalations;
  for (const o of rejected) {
    const d = decide(o, { ...ctx, escalations: spent });
    if (d.action === 'correct') out.correct.push(o);
    else if (d.action === 'escalate') {
      out.escalate.push(o);
      spent++;
    } else out.park.push({ outcome: o, reason: d.reason });
  }
  return out;
}

/** The files a correction attaches again: drifted ones, and anchor failures from the second on. */
export function resendPaths(correct: PlanOutcome[], attempt: number): string[] {
  return correct
    .filter((o) => o.verdict === 'drifted' || (attempt >= 1 && ANCHOR_FAILURES.has(o.verdict)))
    .map((o) => o.rel);
}

const ADVICE: Record<string, string> = {
  'anchor-miss': 'copy the anchor lines verbatim from the file as it is now',
  'anchor-ambiguous': 'use anchor lines that occur exactly once in the file',
  elided: 'send every anchor line verbatim, with no three dots or elided lines',
  malformed: 'use the QUORVANE-PATCH block format exactly as specified',
  'no-op': 'the patch changed nothing; send the lines that actually change',
  drifted:
    'the file changed after you saw it; it is attached again, so redo the change against this version',
  'out-of-scope': 'change only the files this request is about',
  truncated: 'the file came back much shorter than the one on disk',
  duplicate: 'the same file came back twice with different contents',
};

export function advice(verdict: string, wholeFile: boolean): string {
  const base = ADVICE[verdict] ?? '';
  if (!wholeFile) return base;
  const extra = 'send an anchored QUORVANE-PATCH for this file instead of the whole file';
  return base ? `${base}; ${extra}` : extra;
}

export const BLOCK_FORM = [
  '```',
  `${OPEN_MARKER} v1 file=path/to/file>>>`,
  '@@ anchor',
  '<a few lines copied from the file, immediately above the change>',
  '--- remove',
  '<the exact lines to delete>',
  '+++ insert',
  '<the lines to put in their place>',
  '@@ end',
  CLOSE_MARKER,
  '```',
].join('\n');

/** The message that asks Copilot to correct its patch. */
export function correctionMessage(
  question: string,
  attempt: number,
  outcomes: PlanOutcome[],
  wholeFiles: boolean,
): string {
  const lines = [
    `Correction ${attempt + 1} of ${MAX_CORRECTIONS} for this request: ${question}`,
    '',
    `Your patch for ${outcomes.length === 1 ? 'this file' : 'these files'} did not apply, so nothing was written:`,
    '',
  ];
  for (const o of outcomes) {
    const a = advice(o.verdict, wholeFiles);
    lines.push(`- ${o.rel} (${o.verdict}): ${o.note}${a ? `  Fix: ${a}.` : ''}`);
  }
  lines.push(
    '',
    'Send the corrected change for these files only, as one QUORVANE-PATCH block per file inside a fenced code block (a line of three backticks before it and after it). Do not repeat changes that already applied, and never abbreviate with ... or "rest unchanged".',
  );
  if (wholeFiles) lines.push('', 'The format:', BLOCK_FORM);
  return lines.join('\n');
}

export function correctionChat(
  paths: string[],
  attempt: number,
  wholeFiles: boolean,
  resent: string[],
): string {
  let s = `*Asking Copilot to correct ${paths.join(', ')} — correction ${attempt + 1} of ${MAX_CORRECTIONS}`;
  if (wholeFiles) s += ', as a patch this time';
  if (resent.length) s += `, with ${resent.join(', ')} sent again as it is now`;
  return `${s}.*`;
}

export const correctionWhy = (attempt: number) =>
  `correction ${attempt + 1} of ${MAX_CORRECTIONS}: the patch did not apply`;

export function escalationChat(paths: string[]): string {
  return `*${paths.join(', ')} ${paths.length === 1 ? 'goes' : 'go'} to Claude, which works from the files as they are on disk now.*`;
}

export const escalationStepTitle = (paths: string[]) => `Escalate to Claude — ${paths.join(', ')}`;

export function escalationMessage(
  question: string,
  outcomes: PlanOutcome[],
  proposal: string,
  missedBlock: string,
): string {
  const paths = outcomes.map((o) => o.rel);
  const cut =
    proposal.length > PROPOSAL_LIMIT
      ? `${proposal.slice(0, PROPOSAL_LIMIT)}\n[… ${proposal.length - PROPOSAL_LIMIT} more characters of the proposal omitted]`
      : proposal;
  return [
    'A change was asked for in this workspace. Copilot proposed a patch, and it could not be applied, even after correction.',
    `The request: ${question}`,
    ...(missedBlock ? [missedBlock] : []),
    'What did not apply:',
    ...outcomes.map((o) => `- ${o.rel} (${o.verdict}): ${o.note}`),
    "Copilot's last proposal, for reference. It is a proposal, not the file, and it may be wrong:",
    '<proposal>',
    cut,
    '</proposal>',
    `Make the change yourself in ${paths.join(', ')}. Read each file first and work from it as it is on disk now. Change nothing else. Every edit you make is shown to the user as a diff to approve. When you are done, say in two or three sentences what you changed.`,
  ].join('\n');
}

export const noClaudeChat = (paths: string[], reason: string) =>
  `*Claude cannot take ${paths.join(', ')}: ${reason} They are parked.*`;

export const escalationFailedChat = (paths: string[], error: string) =>
  `*The escalation to Claude failed: ${error} ${paths.join(', ')} ${paths.length === 1 ? 'is' : 'are'} parked.*`;

const PATCH_REPROMPT = new Set(['anchor-miss', 'anchor-ambiguous', 'elided', 'malformed', 'no-op']);
const WHOLE_REPROMPT = new Set(['truncated', 'elided', 'duplicate']);

/** The message the user may send back to Copilot themselves, or null when none applies. */
export function rePrompt(parked: PlanOutcome[], wholeFiles: boolean): string | null {
  const set = wholeFiles ? WHOLE_REPROMPT : PATCH_REPROMPT;
  const some = parked.filter((o) => set.has(o.verdict));
  if (some.length === 0) return null;
  const lines = some.map((o) => `- ${o.rel} — ${o.note}`);
  if (!wholeFiles) {
    return [
      'That patch did not apply. Please send it again, correcting exactly this:',
      ...lines,
      'Copy the anchor lines character for character out of the file I attached — do not retype them, do not reformat them, and do not abbreviate them with `...`. If the change is too large to anchor cleanly, say so instead of sending a bigger patch.',
    ].join('\n');
  }
  return [
    'I could not use those files. Please send the change again, correcting exactly this:',
    ...lines,
    'Send an ANCHORED PATCH for each of those files instead of the whole file:',
    BLOCK_FORM,
    'A patch names the exact lines it replaces, so I can check it against the file I attached. A whole file cannot be checked that way: a function missing from the middle looks exactly like a correct answer. A patch or file abbreviated with "..." or "rest unchanged" is rejected whole.',
  ].join('\n');
}

/** The parked list, and the re-prompt in a fence long enough for what it holds. */
export function parkedText(
  parked: { outcome: PlanOutcome; reason: string }[],
  wholeFiles: boolean,
): string {
  const lines = ['**Not retried:**', ...parked.map((p) => `- \`${p.outcome.rel}\` — ${p.reason}`)];
  const again = rePrompt(
    parked.map((p) => p.outcome),
    wholeFiles,
  );
  if (again) {
    const fence = again.includes('```') ? '````' : '```';
    lines.push('', 'To try again yourself, send this back to Copilot:', fence, again, fence);
  }
  return lines.join('\n');
}

/**
 * A relayed write the host refused after it was proposed: listed with the patches that did not
 * apply, and set aside, since asking Copilot again cannot change the host's answer.
 */
export function refusedWriteText(refused: PlanOutcome, wholeFile: boolean): string {
  return [
    rejectedText([refused], wholeFile),
    parkedText([{ outcome: refused, reason: DECLINED }], wholeFile),
  ].join('\n\n');
}
