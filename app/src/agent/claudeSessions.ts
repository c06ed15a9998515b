// Claude Code's own sessions in the open folder, as the start screen lists them: which are
// offered, the texts of a row, and how a transcript becomes the turns of a conversation. Pure
// functions; carrying a session on is in sessions.ts.

import { nextTurnId } from './conversation';
import { legSessionIds } from './tolvar/legs';
import type { Turn } from './types';

export interface ClaudeSessionRow {
  id: string;
  title: string;
  titleSource: string;
  firstPrompt: string;
  entrypoint: string;
  cwd: string;
  gitBranch: string;
  startedAt: number;
  lastAt: number;
  bytes: number;
}

export interface ClaudeTranscriptItem {
  role: 'user' | 'agent';
  text: string;
  tools: number;
  at: number;
}

export const SESSIONS_HEADING = 'Claude Code sessions';
export const SESSIONS_TITLE = 'Sessions started with Claude Code outside Scrivlet, in this project';
export const SESSIONS_LOADING = 'Reading Claude Code’s sessions…';
export const SESSIONS_FAILED = 'Could not read them: ';
export const CARRY_ON_HINT = 'Open it here as a Claude conversation; your next message resumes it';
export const WITH_TOLVAR_HINT = 'Open an Tolvar conversation whose Claude is this session';
export const RENAME_HINT = 'Name it, as /rename does; claude --resume shows the name too';
export const TITLE_MAX = 60;
const BUSY_MS = 10 * 60_000;

/** The sessions a conversation stands for: its own id and its legs' sessions. */
export function carriedSessionIds(c: { id: string; tolvar?: Record<string, unknown> }): string[] {
  return [c.id, ...legSessionIds(c.id, c.tolvar?.legs)];
}

/** The sessions to offer: not already a conversation here, and not started by an SDK host. */
export function offeredSessions(rows: ClaudeSessionRow[], known: Set<string>): ClaudeSessionRow[] {
  return rows.filter((r) => !known.has(r.id) && !r.entrypoint.startsWith('sdk'));
}

const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

/** The row's title: its title, else its first prompt, else a plain name; at most 60 characters. */
export function sessionTitle(row: Pick<ClaudeSessionRow, 'title' | 'firstPrompt'>): string {
  const text = collapse(row.title) || collapse(row.firstPrompt) || 'Claude Code session';
  const chars = [...text];
  return chars.length > TITLE_MAX ? chars.slice(0, TITLE_MAX).join('') : text;
}

/** Whether the session was active recently enough that a terminal may still hold it. */
export const sessionBusy = (lastAt: number, now: number) => now - lastAt < BUSY_MS;

export function sessionAge(lastAt: number, now: number): string {
  const minutes = Math.floor((now - lastAt) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  return `${Math.floor(hours / 24)} d ago`;
}

export const startedIn = (entrypoint: string) => (entrypoint === 'cli' ? 'terminal' : entrypoint);

/** The line under a row's title: where it started, its branch, its age, and a warning if recent. */
export function sessionMeta(row: ClaudeSessionRow, now: number): string {
  let line = startedIn(row.entrypoint);
  if (row.gitBranch) line += ` · ${row.gitBranch}`;
  line += ` · ${sessionAge(row.lastAt, now)}`;
  if (sessionBusy(row.lastAt, now))
    line += ' · may still be open in a terminal: close it there first';
  return line;
}

/** The turns a transcript becomes: entries with text or tools, agent turns ended. */
export function transcriptTurns(items: ClaudeTranscriptItem[]): Turn[] {
  const turns: Turn[] = [];
  for (const item of items) {
    if (!item.text && !item.tools) continue;
    if (item.role === 'user') {
      turns.push({
        id: nextTurnId(),
        role: 'user',
        blocks: [{ kind: 'text', text: item.text }],
        at: item.at,
      });
      continue;
    }
    const blocks: Turn['blocks'] = [];
    if (item.text) blocks.push({ kind: 'text', text: item.text });
    if (item.tools) {
      blocks.push({
        kind: 'notice',
        text: `${item.tools} tool step${item.tools === 1 ? '' : 's'} in this answer, not shown here.`,
      });
    }
    turns.push({ id: nextTurnId(), role: 'agent', blocks, at: item.at, stopReason: 'end_turn' });
  }
  return turns;
}

/** The note of a conversation carried on from a session. */
export function carryOnNote(title: string, entrypoint: string, withTolvar: boolean): string {
  const where = entrypoint === 'cli' ? 'a terminal' : entrypoint || 'Claude Code';
  const what = withTolvar ? "becomes this conversation's Claude" : 'carries on here';
  return `Claude Code session “${title}”, started in ${where}: it ${what}. Send a message to pick it up where it left off.`;
}
