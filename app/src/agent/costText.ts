// The words and figures of cost: dollar and token amounts, a turn's cost chips with their
// tooltips, the cost badge's lines and the cost view's summary line.

import { PRICES_AS_OF } from './prices';
import {
  PARTICIPANT_NAMES,
  entryUsd,
  estimatedInput,
  estimatedOutput,
  type CostReport,
} from './costEstimate';
import type { CostEntry } from './types';

export function formatUsd(usd: number): string {
  if (usd === 0) return '$0';
  if (usd < 0.001) return '<$0.001';
  return `$${usd.toFixed(3)}`;
}

/** Token counts: whole below 1000, else one decimal and "k"; with `millions`, "M" from a million. */
export function formatTokens(n: number, millions = false): string {
  if (millions && n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1000) return `${(n / 1000).toFixed(1)}k`;
  return String(Math.round(n));
}

/** A Claude model as chips show it: without "claude-" and without its date suffix. */
export function shortModel(model: string): string {
  return model.replace(/^claude-/, '').replace(/-\d{8}$/, '');
}

const cached = (e: CostEntry) => e.cacheReadTokens + e.cacheWriteTokens;
const hasTokens = (e: CostEntry) =>
  e.inputTokens + e.cacheReadTokens + e.cacheWriteTokens + e.outputTokens > 0;

function dollarsText(e: CostEntry): string {
  if (e.usdBasis === 'flat-rate') return '$0 marginal (flat-rate seat)';
  if (e.usdBasis === 'unpriced') return '$ not priced';
  const usd = entryUsd(e);
  if (usd === null) return '$ unknown model';
  return `${formatUsd(usd)} ${e.usdBasis === 'reported' ? 'measured' : 'priced'}`;
}

/** One entry's chip. */
export function chipText(e: CostEntry): string {
  const parts: string[] = [];
  const name = PARTICIPANT_NAMES[e.participant];
  parts.push(e.step === 'answer' ? name : `${name} (${e.step})`);
  if (e.participant === 'claude' && e.model) parts.push(shortModel(e.model));
  const est = e.tokenBasis === 'estimated';
  if (hasTokens(e)) {
    const tilde = est ? '~' : '';
    const c = cached(e);
    parts.push(
      `${tilde}${formatTokens(e.inputTokens)} in${c ? ` (+${formatTokens(c)} cached)` : ''} · ` +
        `${tilde}${formatTokens(e.outputTokens)} out${est ? ' est.' : ''}`,
    );
  } else if (e.chars.sent || e.chars.received) {
    parts.push(
      `~${formatTokens(estimatedInput(e))} in · ~${formatTokens(estimatedOutput(e))} out est.`,
    );
  }
  if (e.calls > 1) {
    parts.push(
      `${e.calls} calls${e.peakContext ? ` × up to ${formatTokens(e.peakContext)}` : ''}` +
        (e.compactions ? ', compacted' : ''),
    );
  }
  if (e.credits) parts.push(`${e.credits.toFixed(2)} cr`);
  parts.push(dollarsText(e));
  return parts.join(' · ');
}

const TOKEN_BASIS: Record<CostEntry['tokenBasis'], string> = {
  measured: 'measured (reported by the provider)',
  estimated: 'ESTIMATED from characters sent and received (÷4)',
  none: 'none reported',
};

const USD_BASIS: Record<CostEntry['usdBasis'], string> = {
  reported: 'dollars: reported by Claude Code',
  priced: `dollars: measured tokens at list price (prices as of ${PRICES_AS_OF})`,
  'flat-rate':
    'dollars: $0 marginal — Copilot is a flat-rate Microsoft 365 seat, paid whether used or not',
  unpriced: 'dollars: not priced — Osprine credits have no dollar rate yet',
};

/** One entry's chip tooltip. */
export function chipTooltip(e: CostEntry): string {
  const lines = [
    [PARTICIPANT_NAMES[e.participant], e.step, e.model].filter(Boolean).join(' — '),
    `tokens: ${TOKEN_BASIS[e.tokenBasis]}`,
    `input ${e.inputTokens} · cache read ${e.cacheReadTokens} · cache write ${e.cacheWriteTokens} · output ${e.outputTokens}`,
  ];
  if (e.chars.sent || e.chars.received)
    lines.push(`characters sent ${e.chars.sent} · received ${e.chars.received}`);
  if (e.calls)
    lines.push(
      `model calls ${e.calls}` +
        (e.peakContext ? `, each re-reading the session — up to ${e.peakContext} tokens` : ''),
    );
  if (e.compactions) lines.push(`compactions ${e.compactions}`);
  if (e.credits || e.llmCalls)
    lines.push(`Osprine credits ${e.credits.toFixed(2)} · LLM calls ${e.llmCalls}`);
  lines.push(USD_BASIS[e.usdBasis]);
  return lines.join('\n');
}

/** The badge's figure: the dollars spent. */
export const badgeText = (r: CostReport) => formatUsd(r.spentUsd);

/** The badge's tooltip lines. */
export function badgeLines(r: CostReport): string[] {
  const lines = r.sums.map((s) => {
    const est = s.tokenBasis === 'estimated';
    const t = (n: number) => `${est ? '~' : ''}${formatTokens(n, true)}`;
    const parts = [
      `${t(s.inputTokens)} in`,
      `${t(s.cacheReadTokens + s.cacheWriteTokens)} cached`,
      `${t(s.outputTokens)} out${est ? ' (estimate)' : ''}`,
    ];
    if (s.credits) parts.push(`${s.credits.toFixed(2)} cr`);
    parts.push(s.usd === null ? '$ not priced' : formatUsd(s.usd));
    return `${PARTICIPANT_NAMES[s.participant]}: ${parts.join(' · ')}`;
  });
  let spent = `Spent (measured): ${formatUsd(r.spentUsd)} · ${formatTokens(r.spentTokens, true)} tokens`;
  if (r.unpricedCredits) spent += ` · ${r.unpricedCredits.toFixed(2)} cr not priced`;
  lines.push(spent);
  const claudeOnly = r.claudeUsd + r.equivalentUsd;
  lines.push(`Claude-only (estimate): ~${formatUsd(claudeOnly)}`);
  if (r.otherSteps === 0) {
    lines.push('Saved: nothing — every turn went to Claude');
  } else {
    const saved = claudeOnly - r.spentUsd;
    const pct = claudeOnly > 0 ? Math.round((saved / claudeOnly) * 100) : 0;
    lines.push(`Saved (estimate): ~${formatUsd(Math.max(0, saved))} (${pct}%)`);
  }
  return lines;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The overhead's words: "median of 3 measured Claude turns here" or the assumed default. */
export function overheadBasis(r: CostReport): string {
  return r.overhead.measuredTurns
    ? `median of ${plural(r.overhead.measuredTurns, 'measured Claude turn')} here`
    : 'assumed default: no Claude turn measured yet';
}

export const overheadTokens = (r: CostReport) =>
  r.overhead.inputTokens + r.overhead.cacheReadTokens + r.overhead.cacheWriteTokens;

/** The cost view's summary line. */
export function summaryLine(r: CostReport): string {
  const head = `Claude spent ${formatUsd(r.claudeUsd)} measured (${formatTokens(r.claudeIn)} in, ${formatTokens(r.claudeOut)} out)`;
  if (r.otherSteps === 0) return `${head}; every turn went to Claude.`;
  return (
    `${head}. The ${r.otherSteps} other-participant step${r.otherSteps === 1 ? '' : 's'} would have cost ` +
    `~${formatUsd(r.equivalentUsd)} on Claude (${shortModel(r.model)}${r.modelAssumed ? ', assumed' : ''}; ` +
    `ESTIMATE: content ~${formatUsd(r.contentUsd)} from ~${formatTokens(r.contentIn)} in / ~${formatTokens(r.contentOut)} out, ` +
    `+ Claude's per-turn overhead ~${formatUsd(r.overheadUsd)} at ${formatTokens(overheadTokens(r))} in per turn, ` +
    `${overheadBasis(r)}). All-Claude estimate: ${formatUsd(r.claudeUsd)} measured + ~${formatUsd(r.equivalentUsd)} estimated.`
  );
}

export const COST_FOOT =
  'Measured: reported by the provider. Priced: measured tokens at Claude\'s list price. ~ and "estimate": derived by this app from characters sent and received (four a token). Copilot is a flat-rate seat, so its marginal cost is $0. Osprine credits have no dollar rate yet. ' +
  `Claude prices as of ${PRICES_AS_OF}(app/src/agent/prices).`;

export function rowEstimateTooltip(content: number, overhead: number): string {
  return `ESTIMATE on Claude: content ~${formatUsd(content)} (what this step sent and got back) + Claude's per-turn overhead ~${formatUsd(overhead)} (system prompt, tools, workspace context)`;
}

export function equivalentTooltip(r: CostReport): string {
  const o = r.overhead;
  return (
    `ESTIMATE. Content ~${formatUsd(r.contentUsd)}: the text the other participants were sent and returned. ` +
    `Claude's per-turn overhead ~${formatUsd(r.overheadUsd)}: ${o.cacheReadTokens} cached + ${o.cacheWriteTokens} cache-write + ${o.inputTokens} uncached input tokens per step, ` +
    (o.measuredTurns
      ? `the median of ${o.measuredTurns} measured Claude turns here.`
      : 'an assumed default, because no Claude turn has been measured here yet.')
  );
}
