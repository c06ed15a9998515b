// What a conversation's recorded cost comes to: per-entry dollars, per-participant sums, and an
// estimate of what the steps other participants took would have cost on Claude alone. Numbers
// only; costText.ts writes them out.

import { REFERENCE_MODEL, listPrice, pricedModel, type TokenCounts } from './prices';
import type { Conversation, CostEntry, Participant } from './types';

export const PARTICIPANTS: readonly Participant[] = ['claude', 'osprine', 'copilot'];
export const PARTICIPANT_NAMES: Record<Participant, string> = {
  claude: 'Claude',
  osprine: 'Osprine',
  copilot: 'Copilot',
};

/** Claude's tokens of overhead per turn when no Claude turn has been measured. */
export const DEFAULT_OVERHEAD_CACHE_READ = 20_000;

/** An entry's dollars: reported, priced at list, $0 for a flat-rate seat, or null when unknown. */
export function entryUsd(e: CostEntry): number | null {
  switch (e.usdBasis) {
    case 'reported':
      return e.usd;
    case 'priced':
      return listPrice(e.model, e);
    case 'flat-rate':
      return 0;
    default:
      return null;
  }
}

export const estimatedInput = (e: CostEntry) => Math.ceil(e.chars.sent / 4);
export const estimatedOutput = (e: CostEntry) => Math.ceil(e.chars.received / 4);
const hasChars = (e: CostEntry) => e.chars.sent > 0 || e.chars.received > 0;

export interface CostRow {
  /** The number of the turn among the turns that have cost entries, from 1. */
  turn: number;
  at: number;
  entry: CostEntry;
  usd: number | null;
  /** Only for entries of other participants than Claude. */
  equivalent: { content: number; overhead: number; total: number } | null;
}

export interface ParticipantSum {
  participant: Participant;
  entries: number;
  inputTokens: number;
  cacheReadTokens: number;
  cacheWriteTokens: number;
  outputTokens: number;
  tokenBasis: CostEntry['tokenBasis'];
  usd: number | null;
  usdBasis: CostEntry['usdBasis'] | 'mixed';
  credits: number;
}

export interface Overhead {
  inputTokens: number;
  cacheReadTokens: number;
  cacheWriteTokens: number;
  /** How many measured Claude entries the median was taken over; 0 means assumed. */
  measuredTurns: number;
}

export interface CostReport {
  rows: CostRow[];
  sums: ParticipantSum[];
  model: string;
  modelAssumed: boolean;
  overhead: Overhead;
  /** Claude's own dollars and tokens. */
  claudeUsd: number;
  claudeIn: number;
  claudeOut: number;
  /** The other participants' steps as Claude would have done them. */
  otherSteps: number;
  contentUsd: number;
  overheadUsd: number;
  equivalentUsd: number;
  contentIn: number;
  contentOut: number;
  /** Known dollars of every participant. */
  spentUsd: number;
  spentTokens: number;
  unpricedCredits: number;
}

const tokensOf = (e: TokenCounts) =>
  e.inputTokens + e.cacheReadTokens + e.cacheWriteTokens + e.outputTokens;

function estimateModel(c: Conversation, claude: CostEntry[]): { model: string; assumed: boolean } {
  const own = pricedModel(c.model);
  if (own) return { model: own, assumed: false };
  for (let i = claude.length - 1; i >= 0; i--) {
    const m = pricedModel(claude[i].model);
    if (m) return { model: m, assumed: false };
  }
  return { model: REFERENCE_MODEL, assumed: true };
}

function medianOverhead(claude: CostEntry[]): Overhead {
  const measured = claude
    .filter((e) => e.tokenBasis === 'measured')
    .map((e) => ({
      inputTokens: Math.max(0, e.inputTokens - (hasChars(e) ? e.chars.sent / 4 : 0)),
      cacheReadTokens: e.cacheReadTokens,
      cacheWriteTokens: e.cacheWriteTokens,
    }));
  if (measured.length === 0) {
    return {
      inputTokens: 0,
      cacheReadTokens: DEFAULT_OVERHEAD_CACHE_READ,
      cacheWriteTokens: 0,
      measuredTurns: 0,
    };
  }
  const total = (o: (typeof measured)[number]) =>
    o.inputTokens + o.cacheReadTokens + o.cacheWriteTokens;
  const sorted = [...measured].sort((a, b) => total(a) - total(b));
  const mid = sorted[Math.floor((sorted.length - 1) / 2)];
  return { ...mid, inputTokens: Math.round(mid.inputTokens), measuredTurns: measured.length };
}

function sumOf(participant: Participant, entries: CostEntry[]): ParticipantSum {
  const known = entries.map(entryUsd).filter((u): u is number => u !== null);
  const bases = new Set(entries.map((e) => e.usdBasis));
  return {
    participant,
    entries: entries.length,
    inputTokens: entries.reduce((n, e) => n + e.inputTokens, 0),
    cacheReadTokens: entries.reduce((n, e) => n + e.cacheReadTokens, 0),
    cacheWriteTokens: entries.reduce((n, e) => n + e.cacheWriteTokens, 0),
    outputTokens: entries.reduce((n, e) => n + e.outputTokens, 0),
    tokenBasis: entries.every((e) => e.tokenBasis === 'none')
      ? 'none'
      : entries.some((e) => e.tokenBasis === 'estimated')
        ? 'estimated'
        : 'measured',
    usd: known.length ? known.reduce((a, b) => a + b, 0) : null,
    usdBasis: bases.size === 1 ? [...bases][0] : 'mixed',
    credits: entries.reduce((n, e) => n + e.credits, 0),
  };
}

/** Everything the badge, the chips' tooltips, the cost view and the exports show. */
export function costReport(c: Conversation): CostReport {
  const flat: { turn: number; at: number; entry: CostEntry }[] = [];
  let n = 0;
  for (const t of c.turns) {
    if (!t.cost || t.cost.length === 0) continue;
    n += 1;
    for (const entry of t.cost) flat.push({ turn: n, at: t.at, entry });
  }
  const claude = flat.filter((r) => r.entry.participant === 'claude').map((r) => r.entry);
  const { model, assumed } = estimateModel(c, claude);
  const overhead = medianOverhead(claude);
  const overheadUsd1 = listPrice(model, { ...overhead, outputTokens: 0 }) ?? 0;
  let contentUsd = 0;
  let overheadUsd = 0;
  let contentIn = 0;
  let contentOut = 0;
  let otherSteps = 0;
  const rows: CostRow[] = flat.map((r) => {
    const e = r.entry;
    const usd = entryUsd(e);
    if (e.participant === 'claude') return { ...r, usd, equivalent: null };
    const inTokens = hasChars(e)
      ? estimatedInput(e)
      : e.inputTokens + e.cacheReadTokens + e.cacheWriteTokens;
    const outTokens = hasChars(e) ? estimatedOutput(e) : e.outputTokens;
    const content =
      listPrice(model, {
        inputTokens: inTokens,
        cacheReadTokens: 0,
        cacheWriteTokens: 0,
        outputTokens: outTokens,
      }) ?? 0;
    otherSteps += 1;
    contentUsd += content;
    overheadUsd += overheadUsd1;
    contentIn += inTokens;
    contentOut += outTokens;
    return {
      ...r,
      usd,
      equivalent: { content, overhead: overheadUsd1, total: content + overheadUsd1 },
    };
  });
  const sums = PARTICIPANTS.map((p) =>
    sumOf(
      p,
      flat.filter((r) => r.entry.participant === p).map((r) => r.entry),
    ),
  ).filter((s) => s.entries > 0);
  const claudeSum = sums.find((s) => s.participant === 'claude');
  const spent = rows.map((r) => r.usd).filter((u): u is number => u !== null);
  return {
    rows,
    sums,
    model,
    modelAssumed: assumed,
    overhead,
    claudeUsd: claudeSum?.usd ?? 0,
    claudeIn: claudeSum
      ? claudeSum.inputTokens + claudeSum.cacheReadTokens + claudeSum.cacheWriteTokens
      : 0,
    claudeOut: claudeSum?.outputTokens ?? 0,
    otherSteps,
    contentUsd,
    overheadUsd,
    equivalentUsd: contentUsd + overheadUsd,
    contentIn,
    contentOut,
    spentUsd: spent.reduce((a, b) => a + b, 0),
    spentTokens: flat.reduce((t, r) => t + tokensOf(r.entry), 0),
    unpricedCredits: rows.filter((r) => r.usd === null).reduce((t, r) => t + r.entry.credits, 0),
  };
}

export const hasCost = (c: Conversation) => c.turns.some((t) => (t.cost?.length ?? 0) > 0);
