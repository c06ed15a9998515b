// The cost of a conversation as CSV and as JSON, for the cost view's copy buttons.

import { PRICES_AS_OF } from '../agent/prices';
import { entryUsd, type CostReport } from '../agent/costEstimate';
import { overheadBasis } from '../agent/costText';

const HEADER = [
  'turn',
  'at',
  'participant',
  'step',
  'model',
  'input_tokens',
  'cache_read_tokens',
  'cache_write_tokens',
  'output_tokens',
  'token_basis',
  'chars_sent',
  'chars_received',
  'usd',
  'usd_basis',
  'credits',
  'llm_calls',
  'model_calls',
  'peak_context_tokens',
  'compactions',
  'claude_equivalent_model',
  'claude_equivalent_content_usd_estimate',
  'claude_equivalent_overhead_usd_estimate',
  'claude_equivalent_usd_estimate',
];

/** A CSV field: quoted, with doubled quotes, when it holds a quote, a comma or a line break. */
export function csvField(v: unknown): string {
  const s = v === null || v === undefined ? '' : String(v);
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

const usd6 = (v: number | null | undefined) => (typeof v === 'number' ? v.toFixed(6) : '');

export function costCsv(r: CostReport): string {
  const lines: unknown[][] = [HEADER];
  for (const row of r.rows) {
    const e = row.entry;
    lines.push([
      row.turn,
      new Date(row.at).toISOString(),
      e.participant,
      e.step,
      e.model ?? '',
      e.inputTokens,
      e.cacheReadTokens,
      e.cacheWriteTokens,
      e.outputTokens,
      e.tokenBasis,
      e.chars.sent,
      e.chars.received,
      usd6(row.usd),
      e.usdBasis,
      e.credits,
      e.llmCalls,
      e.calls,
      e.peakContext,
      e.compactions,
      row.equivalent ? r.model : '',
      usd6(row.equivalent?.content),
      usd6(row.equivalent?.overhead),
      usd6(row.equivalent?.total),
    ]);
  }
  for (const s of r.sums) {
    lines.push([
      'total',
      '',
      s.participant,
      '',
      '',
      s.inputTokens,
      s.cacheReadTokens,
      s.cacheWriteTokens,
      s.outputTokens,
      s.tokenBasis,
      '',
      '',
      usd6(s.usd),
      s.usdBasis,
      s.credits,
      '',
      '',
      '',
      '',
      '',
      '',
      '',
      '',
    ]);
  }
  const basis = `estimate at list prices as of ${PRICES_AS_OF}${r.modelAssumed ? ' (model assumed)' : ''}`;
  lines.push([
    'claude-equivalent',
    '',
    'estimate',
    '',
    r.model,
    r.contentIn,
    '',
    '',
    r.contentOut,
    'estimated',
    '',
    '',
    usd6(r.equivalentUsd),
    basis,
    '',
    '',
    '',
    '',
    '',
    r.model,
    usd6(r.contentUsd),
    usd6(r.overheadUsd),
    usd6(r.equivalentUsd),
  ]);
  const o = r.overhead;
  lines.push([
    'claude-overhead-per-turn',
    '',
    'claude',
    overheadBasis(r),
    r.model,
    o.inputTokens,
    o.cacheReadTokens,
    o.cacheWriteTokens,
    0,
    o.measuredTurns ? 'measured' : 'assumed',
    '',
    '',
    '',
    o.measuredTurns ? `median of ${o.measuredTurns} measured Claude turns` : 'assumed default',
    '',
    '',
    '',
    '',
    '',
    '',
    '',
    '',
    '',
  ]);
  return lines.map((l) => l.map(csvField).join(',')).join('\n') + '\n';
}

export function costJson(r: CostReport): string {
  const claudeRows = r.rows.filter((row) => row.entry.participant === 'claude');
  return JSON.stringify(
    {
      pricesAsOf: PRICES_AS_OF,
      claude: {
        usdMeasured: claudeRows
          .filter((row) => row.entry.usdBasis === 'reported')
          .reduce((t, row) => t + (row.usd ?? 0), 0),
        usdPricedFromMeasuredTokens: claudeRows
          .filter((row) => row.entry.usdBasis === 'priced')
          .reduce((t, row) => t + (row.usd ?? 0), 0),
        tokens: { in: r.claudeIn, out: r.claudeOut },
      },
      byParticipant: r.sums,
      claudeEquivalentEstimate: {
        model: r.model,
        modelAssumed: r.modelAssumed,
        otherSteps: r.otherSteps,
        contentUsd: r.contentUsd,
        overheadUsd: r.overheadUsd,
        usd: r.equivalentUsd,
        overheadPerTurn: r.overhead,
      },
      rows: r.rows.map((row) => ({
        ...row.entry,
        turn: row.turn,
        at: row.at,
        usdComputed: entryUsd(row.entry),
        equivalentUsdEstimate: row.equivalent?.total ?? null,
      })),
    },
    null,
    2,
  );
}
