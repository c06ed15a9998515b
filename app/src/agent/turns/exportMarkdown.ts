// A conversation written out as Markdown, and where it may be saved in the workspace.

import { PRODUCT_NAME } from '../../workbench/title';
import type { Conversation } from '../types';
import { chapterLabel, formatDuration, handoffError, routeLabel, workSummary } from './texts';
import { agentNameOf, shapeTurn, type Segment, type ShapedTurn } from './shape';

const cut = (s: string, n: number) => (s.length > n ? s.slice(0, n) : s);
const ymd = (d: Date) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

function segmentHeading(t: ShapedTurn, s: Segment): string {
  switch (s.kind) {
    case 'escalation': {
      const files = s.chapters[0]?.steps[0]?.title.split(' — ')[1];
      return `### ⇪ Escalated to Claude${files ? ` — ${files}` : ''}`;
    }
    case 'correction':
      return `### ↻ Correction ${s.attempt} of 2 — ${t.participant}`;
    case 'again':
      return `### ↻ Asked again with the files — ${t.participant}`;
    case 'chain':
      return '### ↻ Handed to Copilot to compute';
    default:
      return `### ${t.participant}${t.model ? ` (${t.model})` : ''}${t.via ? ` via ${t.via}` : ''}`;
  }
}

function segmentMarkdown(t: ShapedTurn, s: Segment): string[] {
  const out = [segmentHeading(t, s)];
  const route = routeLabel(s.route);
  const when = t.stats.durationMs !== null ? formatDuration(t.stats.durationMs) : '';
  const italic = [route ? `route \`${route}\`` : '', when].filter(Boolean).join(' · ');
  if (italic) out.push(`*${italic}*`);
  if (s.chapters.some((c) => c.steps.length)) {
    const lines = [
      '<details>',
      `<summary>Worked: ${workSummary({ ...t, live: false }, s.chapters)
        .slice(1)
        .join(' · ')}</summary>`,
      '',
    ];
    s.chapters.forEach((c, i) => {
      lines.push(`${i + 1}. ${chapterLabel(c)}`);
      for (const step of c.steps.slice(0, 40)) {
        let line = `   - ${cut(step.title, 200)}`;
        if (step.status === 'error') line += ` — **failed**: ${cut(step.error ?? '', 160)}`;
        lines.push(line);
      }
      if (c.steps.length > 40) lines.push(`   - … and ${c.steps.length - 40} more`);
    });
    lines.push('', '</details>');
    out.push(lines.join('\n'));
  }
  if (s.answer) out.push(s.answer);
  for (const n of s.notes)
    out.push(
      n
        .split('\n')
        .map((l) => `> ${l}`)
        .join('\n'),
    );
  if (s.after.length) {
    const failed = s.after.filter((x) => x.status === 'error').length;
    out.push(
      `*Then ${s.after.length} step${s.after.length === 1 ? '' : 's'} on the answer${failed ? `, ${failed} failed` : ''}.*`,
    );
  }
  if (s.failed) out.push(`> The escalation did not complete: ${s.failed}`);
  return out;
}

export function conversationMarkdown(c: Conversation, now = new Date()): string {
  const who = c.agentId === 'tolvar' ? 'Tolvar' : c.agentId;
  const parts = [
    `# ${c.title || 'Conversation'}`,
    `*A conversation with ${who}, exported from ${PRODUCT_NAME} on ${ymd(now)}.*`,
  ];
  let userNo = 0;
  const name = agentNameOf(c);
  for (const turn of c.turns) {
    if (turn.role === 'user') {
      userNo += 1;
      const text = turn.blocks.find((b) => b.kind === 'text');
      parts.push('---', `## ${userNo}. You`, text && text.kind === 'text' ? text.text : '');
      continue;
    }
    const t = shapeTurn(turn, { agentId: c.agentId, agentName: name, live: false });
    t.segments.forEach((s, i) => {
      parts.push(...segmentMarkdown(t, s));
      if (i === t.segments.length - 1 && turn.stopReason && turn.stopReason !== 'end_turn') {
        if (turn.stopReason === 'cancelled') parts.push('*Stopped: cancelled.*');
        else {
          const err = handoffError(t);
          parts.push(`*Ended: ${turn.stopReason.replace(/_/g, ' ')}${err ? ` — ${err}` : ''}.*`);
        }
      }
    });
  }
  return `${parts.join('\n\n').replace(/\n{3,}/g, '\n\n')}\n`;
}

export function defaultExportPath(title: string, now = new Date()): string {
  const slug =
    title
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .slice(0, 48) || 'conversation';
  return `.qzv/quorvane/local/conversations/${ymd(now)}-${slug}.md`;
}

/** Why a save path is refused, or null when it may be used. */
/** Why a workspace-relative path typed by the user cannot be saved to, or null. */
export function workspacePathError(root: string | null, path: string): string | null {
  if (!root) return 'Open a workspace to save into it.';
  const p = path.trim();
  if (!p) return 'Give the file a path.';
  if (p.startsWith('/') || p.startsWith('\\') || /^[A-Za-z]:/.test(p) || p.startsWith('~'))
    return 'Use a path inside this workspace, relative to its root.';
  if (p.split(/[\\/]/).includes('..')) return 'The path may not leave the workspace.';
  return null;
}

export function exportPathError(root: string | null, path: string): string | null {
  const refused = workspacePathError(root, path);
  if (refused) return refused;
  if (!/\.(md|markdown|txt)$/i.test(path.trim())) return 'Save it as a .md file.';
  return null;
}
