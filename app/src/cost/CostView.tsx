// The cost view of the active conversation: the summary line, the table by participant with the
// Claude-equivalent estimate, the table by turn, and the copy buttons for CSV and JSON.

import { useState } from 'react';
import { useConversationStore } from '../agent/conversationStore';
import { PARTICIPANT_NAMES, costReport, hasCost } from '../agent/costEstimate';
import {
  COST_FOOT,
  equivalentTooltip,
  formatTokens,
  formatUsd,
  rowEstimateTooltip,
  shortModel,
  summaryLine,
} from '../agent/costText';
import type { Conversation } from '../agent/types';
import { costCsv, costJson } from './exports';

const usd = (v: number | null) => (v === null ? '—' : formatUsd(v));

function CopyButton({ label, kind, text }: { label: string; kind: string; text: () => string }) {
  const [said, setSaid] = useState<string | null>(null);
  const say = (s: string) => {
    setSaid(s);
    setTimeout(() => setSaid(null), 2000);
  };
  return (
    <button
      type="button"
      onClick={() => {
        // The write happens inside the click, which the web view needs to allow it.
        const p = navigator.clipboard?.writeText(text());
        if (!p) return say('Copy failed');
        p.then(
          () => say(`Copied ${kind}`),
          () => say('Copy failed'),
        );
      }}
    >
      {said ?? label}
    </button>
  );
}

export function CostTables({ c }: { c: Conversation }) {
  if (!hasCost(c))
    return (
      <div className="cost-empty">
        No cost has been recorded in this conversation. Turns from before cost tracking existed
        carry none.
      </div>
    );
  const r = costReport(c);
  return (
    <>
      <div className="cost-actions">
        <CopyButton label="Copy as CSV" kind="CSV" text={() => costCsv(r)} />
        <CopyButton label="Copy as JSON" kind="JSON" text={() => costJson(r)} />
      </div>
      <p className="cost-summary">{summaryLine(r)}</p>
      <table className="cost-table">
        <thead>
          <tr>
            {['Participant', 'steps', 'in', 'cached', 'out', 'tokens', 'credits', 'dollars'].map(
              (h) => (
                <th key={h}>{h}</th>
              ),
            )}
          </tr>
        </thead>
        <tbody>
          {r.sums.map((s) => (
            <tr key={s.participant}>
              <td>{PARTICIPANT_NAMES[s.participant]}</td>
              <td>{s.entries}</td>
              <td>{formatTokens(s.inputTokens)}</td>
              <td>{formatTokens(s.cacheReadTokens + s.cacheWriteTokens)}</td>
              <td>{formatTokens(s.outputTokens)}</td>
              <td>{s.tokenBasis}</td>
              <td>{s.credits ? s.credits.toFixed(2) : ''}</td>
              <td>{usd(s.usd)}</td>
            </tr>
          ))}
          <tr className="cost-equivalent">
            <td>Claude-equivalent</td>
            <td>{r.otherSteps}</td>
            <td>~{formatTokens(r.contentIn)}</td>
            <td />
            <td>~{formatTokens(r.contentOut)}</td>
            <td>estimate</td>
            <td />
            <td title={equivalentTooltip(r)}>
              ~{formatUsd(r.equivalentUsd)} at {shortModel(r.model)}
              {r.modelAssumed ? ' (assumed)' : ''} (content ~{formatUsd(r.contentUsd)} + overhead ~
              {formatUsd(r.overheadUsd)})
            </td>
          </tr>
        </tbody>
      </table>
      <table className="cost-table">
        <thead>
          <tr>
            {[
              'turn',
              'participant',
              'model',
              'in',
              'cached',
              'out',
              'tokens',
              'credits',
              'dollars',
              'on Claude (est.)',
            ].map((h) => (
              <th key={h}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {r.rows.map((row, i) => {
            const e = row.entry;
            return (
              <tr key={i}>
                <td>{row.turn}</td>
                <td>
                  {PARTICIPANT_NAMES[e.participant]}
                  {e.step !== 'answer' ? ` (${e.step})` : ''}
                </td>
                <td>{e.model ?? ''}</td>
                <td>{formatTokens(e.inputTokens)}</td>
                <td>{formatTokens(e.cacheReadTokens + e.cacheWriteTokens)}</td>
                <td>{formatTokens(e.outputTokens)}</td>
                <td>{e.tokenBasis}</td>
                <td>{e.credits ? e.credits.toFixed(2) : ''}</td>
                <td>{usd(row.usd)}</td>
                <td
                  title={
                    row.equivalent
                      ? rowEstimateTooltip(row.equivalent.content, row.equivalent.overhead)
                      : undefined
                  }
                >
                  {row.equivalent ? `~${formatUsd(row.equivalent.total)}` : ''}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <p className="cost-foot">{COST_FOOT}</p>
    </>
  );
}

export default function CostView() {
  const c = useConversationStore((s) => s.conversations.find((x) => x.id === s.activeId) ?? null);
  if (!c) return <div className="cost-view cost-empty">No conversation is open.</div>;
  return (
    <div className="cost-view">
      <div className="cost-title">{c.title}</div>
      <CostTables c={c} />
    </div>
  );
}
