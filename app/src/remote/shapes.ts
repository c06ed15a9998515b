// What the remote side sees of a conversation: its row in a list, its turns and its open
// approvals. Long texts are cut so that one phone screen's worth of data stays small; the desk
// keeps everything.

import { commandCard } from '../agent/driving';
import { costReport, hasCost } from '../agent/costEstimate';
import { badgeLines, badgeText, chipText } from '../agent/costText';
import type { Block, Conversation, Turn } from '../agent/types';
import type { RemoteBlock, RemoteTurn } from './fitTurns';

export const TEXT_LIMIT = 4000;
const PREVIEW_LIMIT = 160;

export function cutText(text: string, limit = TEXT_LIMIT): { text: string; clipped: boolean } {
  return text.length > limit
    ? { text: `${text.slice(0, limit)}…`, clipped: true }
    : { text, clipped: false };
}

const cut = (text: string, limit = TEXT_LIMIT) => cutText(text, limit).text;

/** A turn's text reduced to one plain line: no code fences, no markdown marks, single spaces. */
export function previewText(text: string): string {
  const plain = text
    .replace(/```[^\n]*\n?/g, '')
    .replace(/[`*_#>]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  return cut(plain, PREVIEW_LIMIT);
}

function preview(c: Conversation): { role: string; text: string } | null {
  for (let i = c.turns.length - 1; i >= 0; i--) {
    const turn = c.turns[i];
    for (let j = turn.blocks.length - 1; j >= 0; j--) {
      const b = turn.blocks[j];
      if (b.kind === 'text' && b.text.trim()) return { role: turn.role, text: previewText(b.text) };
    }
  }
  return null;
}

export type RemoteRow = Record<string, unknown>;

/** The conversation's row, keys exact. */
export function conversationRow(c: Conversation, activeId: string | null): RemoteRow {
  return {
    id: c.id,
    title: c.title,
    agentId: c.agentId,
    status: c.status,
    active: c.id === activeId,
    turns: c.turns.length,
    error: c.error,
    model: c.model,
    effort: c.effort,
    mode: c.mode,
    autoApproveEdits: c.autoApproveEdits,
    autoApproveCommands: c.autoApproveCommands,
    waiting: c.pendingEdits.length + c.pendingCommands.length,
    lastAt: c.turns.at(-1)?.at ?? c.createdAt,
    preview: preview(c),
    busySince: c.turnStartedAt,
    cost: hasCost(c) ? badgeText(costReport(c)) : null,
    note: c.note,
    reliance: c.reliance,
    modelUsed: c.modelUsed,
    parked: c.parked,
  };
}

/** The badge and its lines, or null when the conversation has cost nothing yet. */
export function conversationCost(c: Conversation): { badge: string; lines: string[] } | null {
  if (!hasCost(c)) return null;
  const r = costReport(c);
  return { badge: badgeText(r), lines: badgeLines(r) };
}

function remoteBlock(b: Block): RemoteBlock | null {
  switch (b.kind) {
    case 'text':
    case 'thought':
    case 'notice':
      return { kind: b.kind, ...cutText(b.text) };
    case 'tool': {
      const t = b.tool;
      if (t.dismissed) return null;
      return {
        kind: 'tool',
        id: t.id,
        title: t.title,
        tool: t.tool ?? null,
        toolKind: t.kind,
        status: t.status,
        applied: t.applied ?? false,
        durationMs: t.durationMs ?? null,
        result: t.result === undefined ? (t.offloaded?.preview ?? null) : cut(t.result),
        error: t.error === undefined ? null : cut(t.error),
      };
    }
    case 'artifact': {
      const a = b.artifact;
      return {
        kind: 'artifact',
        id: a.id,
        name: a.name ?? null,
        mime: a.mime ?? null,
        size: a.size ?? null,
        state: a.state ?? null,
        savedTo: b.savedTo ?? null,
      };
    }
    default:
      return null;
  }
}

export function remoteTurn(t: Turn): RemoteTurn {
  return {
    id: t.id,
    role: t.role,
    at: t.at,
    stopReason: t.stopReason ?? null,
    blocks: t.blocks.map(remoteBlock).filter((b): b is RemoteBlock => b !== null),
    cost: (t.cost ?? []).map((e) => ({
      participant: e.participant,
      step: e.step,
      text: chipText(e),
      tokenBasis: e.tokenBasis,
      usdBasis: e.usdBasis,
    })),
  };
}

const VERDICTS: Record<string, string> = { allow_once: 'accept' };

/** The open approvals with the texts their cards show on the desk. */
export function conversationGates(c: Conversation) {
  return {
    edits: c.pendingEdits.map((e) => {
      const oldText = cutText(e.oldText);
      const newText = cutText(e.newText);
      return {
        requestId: e.requestId,
        path: e.path,
        reason: e.reason,
        oldText: oldText.text,
        newText: newText.text,
        clipped: oldText.clipped || newText.clipped,
      };
    }),
    commands: c.pendingCommands.map((p) => {
      const card = commandCard(p);
      return {
        requestId: p.requestId,
        command: p.command,
        cwd: p.cwd,
        title: card.title,
        reasons: card.risks,
        note: card.note,
        hosts: p.hosts,
        choices: card.choices.map((ch) => ({
          verdict: VERDICTS[ch.outcome] ?? ch.outcome,
          label: ch.label,
          primary: ch.primary,
        })),
      };
    }),
  };
}
