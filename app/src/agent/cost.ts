// Folding usage updates into a turn's cost entries and the conversation's running totals.

import type { Conversation, CostEntry, Participant, Turn } from './types';

export function participantOf(agentId: string): Participant | null {
  if (agentId.startsWith('claude')) return 'claude';
  if (agentId === 'osprine') return 'osprine';
  if (agentId === 'copilot') return 'copilot';
  return null;
}

const DEFAULT_USD_BASIS: Record<Participant, CostEntry['usdBasis']> = {
  claude: 'priced',
  copilot: 'flat-rate',
  osprine: 'unpriced',
};

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
const isParticipant = (v: unknown): v is Participant =>
  v === 'claude' || v === 'osprine' || v === 'copilot';
const isUsdBasis = (v: unknown): v is CostEntry['usdBasis'] =>
  v === 'reported' || v === 'priced' || v === 'flat-rate' || v === 'unpriced';

/** The dollar cost an update reports, or null when it has none or is a flat rate. */
function reportedUsd(u: Record<string, unknown>): number | null {
  return typeof u.costUsd === 'number' && Number.isFinite(u.costUsd) && u.usdBasis !== 'flat-rate'
    ? Math.max(0, u.costUsd)
    : null;
}

function emptyEntry(participant: Participant, step: string): CostEntry {
  return {
    participant,
    step,
    inputTokens: 0,
    cacheReadTokens: 0,
    cacheWriteTokens: 0,
    outputTokens: 0,
    tokenBasis: 'none',
    usdBasis: DEFAULT_USD_BASIS[participant],
    usd: 0,
    credits: 0,
    llmCalls: 0,
    calls: 0,
    peakContext: 0,
    compactions: 0,
    chars: { sent: 0, received: 0 },
  };
}

function foldEntry(entry: CostEntry, u: Record<string, unknown>): CostEntry {
  const e = { ...entry, chars: { ...entry.chars } };
  if (typeof u.model === 'string' && u.model) e.model = u.model;
  const tokens = {
    inputTokens: count(u.inputTokens),
    cacheReadTokens: count(u.cacheReadTokens),
    cacheWriteTokens: count(u.cacheWriteTokens),
    outputTokens: count(u.outputTokens),
  };
  if (Object.values(tokens).some((n) => n > 0)) {
    e.inputTokens += tokens.inputTokens;
    e.cacheReadTokens += tokens.cacheReadTokens;
    e.cacheWriteTokens += tokens.cacheWriteTokens;
    e.outputTokens += tokens.outputTokens;
    e.tokenBasis =
      u.tokenBasis === 'estimated' && e.tokenBasis !== 'measured' ? 'estimated' : 'measured';
  }
  const usd = reportedUsd(u);
  if (usd !== null) {
    e.usd += usd;
    e.usdBasis = 'reported';
  } else if (isUsdBasis(u.usdBasis) && e.usdBasis !== 'reported') {
    e.usdBasis = u.usdBasis;
  }
  e.credits += count(u.credits);
  e.llmCalls += count(u.llmCalls);
  e.calls += count(u.calls);
  e.peakContext = Math.max(e.peakContext, count(u.contextTokens));
  if (u.compacted === true) e.compactions += 1;
  const chars = (u.chars ?? {}) as Record<string, unknown>;
  e.chars.sent += count(chars.sent);
  e.chars.received += count(chars.received);
  return e;
}

/** The turn with the usage folded into its entry for that participant and step. */
export function foldUsageIntoTurn(turn: Turn, agentId: string, u: Record<string, unknown>): Turn {
  const participant = isParticipant(u.participant) ? u.participant : participantOf(agentId);
  if (!participant) return turn;
  const step = typeof u.step === 'string' && u.step ? u.step : 'answer';
  const cost = [...(turn.cost ?? [])];
  const at = cost.findIndex((e) => e.participant === participant && e.step === step);
  const entry = foldEntry(at >= 0 ? cost[at] : emptyEntry(participant, step), u);
  if (at >= 0) cost[at] = entry;
  else cost.push(entry);
  return { ...turn, cost };
}

/** The conversation's totals after one usage update. */
export function foldUsageTotals(c: Conversation, u: Record<string, unknown>): Conversation {
  const estimated = u.tokenBasis === 'estimated';
  return {
    ...c,
    costUsd: c.costUsd + (reportedUsd(u) ?? 0),
    credits: c.credits + count(u.credits),
    llmCalls: c.llmCalls + count(u.llmCalls),
    inputTokens: c.inputTokens + (estimated ? 0 : count(u.inputTokens)),
    outputTokens: c.outputTokens + (estimated ? 0 : count(u.outputTokens)),
    modelUsed: typeof u.model === 'string' && u.model ? u.model : c.modelUsed,
  };
}

/** The usage a Copilot exchange adds: its characters at four a token, at the seat's $0. */
export function copilotExchangeUsage(sent: number, received: number): Record<string, unknown> {
  return {
    type: 'usage',
    participant: 'copilot',
    step: 'answer',
    inputTokens: Math.ceil(count(sent) / 4),
    outputTokens: Math.ceil(count(received) / 4),
    tokenBasis: 'estimated',
    costUsd: 0,
    usdBasis: 'flat-rate',
    chars: { sent: count(sent), received: count(received) },
  };
}

/** A sub-session's usage tagged with whose it is: a Claude leg's, else Osprine's. */
export function tagLegUsage(
  u: Record<string, unknown>,
  leg: { claude: boolean; step?: string; notes?: boolean },
): Record<string, unknown> {
  const step = leg.step || (leg.notes ? 'compaction' : 'hand-off');
  return { ...u, participant: leg.claude ? 'claude' : 'osprine', step };
}
