// What the patch engine answers for each planned file, and the lines that tell the user about it.

export interface PlanOutcome {
  rel: string;
  path?: string;
  verdict: string;
  note: string;
  oldText?: string;
  newText: string;
  hunks: number;
  exact: number;
  normalised: number;
  reinterpreted: number;
  mode: 'anchored' | 'replace' | string;
  isNew?: boolean;
  signal?: string;
  confidence?: string;
}

export const OPEN_MARKER = '<<<QUORVANE-PATCH';
export const CLOSE_MARKER = '<<<END QUORVANE-PATCH>>>';

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);
const ticks = (paths: string[]) => paths.map((p) => `\`${p}\``).join(', ');

/** One outcome as the step's log records it. */
export function outcomeLogLine(o: PlanOutcome, wholeFile: boolean): string {
  if (o.verdict !== 'ok') return `  ${o.rel}: ${o.verdict} — ${o.note}`;
  if (wholeFile) {
    return (
      `  ${o.rel}: ${o.isNew ? 'NEW FILE' : 'whole-file rewrite'}` +
      `, path from the ${o.signal ?? 'answer'} (${o.confidence ?? 'low'} confidence)`
    );
  }
  let line = `  ${o.rel}: ${o.hunks} hunk(s), ${o.exact} exact, ${o.normalised} after whitespace`;
  if (o.reinterpreted) line += `, ${o.reinterpreted} read as an insertion beside a repeated anchor`;
  if (o.mode === 'replace') line += ', WHOLE FILE';
  return line;
}

const CLOSING = '. Each one is a diff to approve or reject; nothing has been written.';

/** What the answer says about the edits it queued. */
export function proposedText(queued: PlanOutcome[], wholeFiles: boolean): string {
  const n = queued.length;
  if (!wholeFiles) {
    return `**${n} ${plural(n, 'change', 'changes')} proposed** — ${ticks(queued.map((o) => o.rel))}${CLOSING}`;
  }
  const made = queued.filter((o) => o.isNew).map((o) => o.rel);
  const rewritten = queued.filter((o) => !o.isNew).map((o) => o.rel);
  const parts = [];
  if (made.length) parts.push(`${made.length} new (${ticks(made)})`);
  if (rewritten.length) parts.push(`${rewritten.length} rewritten (${ticks(rewritten)})`);
  return `**${n} ${plural(n, 'file', 'files')} proposed** — ${parts.join(', ')}${CLOSING}`;
}

/** What the answer says about the outcomes that were not queued. */
export function rejectedText(rejected: PlanOutcome[], wholeFiles: boolean): string {
  const n = rejected.length;
  const head = wholeFiles
    ? `**${n} ${plural(n, 'file was', 'files were')} refused**, so nothing was queued for them:`
    : `**${n} ${plural(n, 'patch', 'patches')} did not apply**, so nothing was queued for them:`;
  return [head, ...rejected.map((o) => `- \`${o.rel}\` — **${o.verdict}**: ${o.note}`)].join('\n');
}

export interface SkippedFence {
  line: number;
  lines: number;
  why: string;
}

/** Fences of a change answer that were not offered as files, at most eight listed. */
export function skippedFencesText(skipped: SkippedFence[], fences: number): string {
  const n = skipped.length;
  const lines = [
    `*${n} of ${fences} ${plural(fences, 'fenced block', 'fenced blocks')} ${plural(n, 'was', 'were')} not offered as files:*`,
    ...skipped.slice(0, 8).map((s) => `- line ${s.line}, ${s.lines} line(s) — ${s.why}`),
  ];
  if (n > 8) lines.push(`- … and ${n - 8} more`);
  return lines.join('\n');
}

export interface PatchTally {
  blocks: number;
  none: boolean;
  queued: number;
  rejected: number;
  damaged: number;
  normalised: number;
  reinterpreted: number;
}

export function patchStepSummary(t: PatchTally): string {
  if (t.none) return 'no patch blocks in the answer';
  const parts = [`${t.blocks} block(s)`];
  if (t.queued) parts.push(`${t.queued} queued for review`);
  if (t.rejected) parts.push(`${t.rejected} rejected`);
  if (t.damaged) parts.push(`${t.damaged} torn by a read taken mid-render`);
  if (t.normalised)
    parts.push(`${t.normalised} anchor(s) matched only after whitespace was ignored`);
  if (t.reinterpreted)
    parts.push(
      `${t.reinterpreted} hunk(s) repeated their anchor and were read as an insertion beside it`,
    );
  return parts.join(', ');
}

export interface WholeFileTally {
  fences: number;
  none: boolean;
  queuedNew: number;
  queuedUpdates: number;
  refused: number;
  quiet: number;
  skipped: number;
}

export function wholeFileStepSummary(t: WholeFileTally): string {
  if (t.none) return 'no fenced blocks in the answer';
  const queued = t.queuedNew + t.queuedUpdates;
  if (!queued && !t.refused && !t.quiet) return `${t.fences} fence(s), none of them a file`;
  const parts: string[] = [];
  if (queued) {
    const kinds =
      t.queuedNew && t.queuedUpdates
        ? ` (${t.queuedNew} new, ${t.queuedUpdates} updated)`
        : t.queuedNew
          ? ' (new)'
          : ' (updates)';
    parts.push(`${queued} file(s) queued for review${kinds}`);
  }
  if (t.refused) parts.push(`${t.refused} refused`);
  if (t.quiet) parts.push(`${t.quiet} left to the patch leg or already current`);
  if (t.skipped) parts.push(`${t.skipped} of ${t.fences} fence(s) were not files`);
  return parts.join(', ');
}
