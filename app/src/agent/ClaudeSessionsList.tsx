// The start screen's list of the Claude Code sessions run in this folder outside the program:
// each can be carried on here as a Claude conversation or as a Tolvar one's Claude, or renamed as
// Claude Code's /rename does.

import { useCallback, useEffect, useState, type KeyboardEvent } from 'react';
import { errorText } from '../ipc/bridge';
import { agent } from '../ipc/commands';
import { useWorkspaceStore } from '../stores/workspaceStore';
import {
  CARRY_ON_HINT,
  carriedSessionIds,
  offeredSessions,
  RENAME_HINT,
  SESSIONS_FAILED,
  SESSIONS_HEADING,
  SESSIONS_LOADING,
  SESSIONS_TITLE,
  sessionBusy,
  sessionMeta,
  sessionTitle,
  TITLE_MAX,
  WITH_TOLVAR_HINT,
  type ClaudeSessionRow,
} from './claudeSessions';
import { useConversationStore } from './conversationStore';
import { carryOnClaudeSession, type CarryThrough } from './sessions';

function SessionRow({ row, onRenamed }: { row: ClaudeSessionRow; onRenamed: () => void }) {
  const root = useWorkspaceStore((s) => s.root);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const now = Date.now();
  const carryOn = (through: CarryThrough) =>
    carryOnClaudeSession(row.id, row, through).catch((e: unknown) => setError(errorText(e)));
  const save = async (title: string) => {
    if (!root) return;
    try {
      await agent.claudeSessionTitle(root, row.id, title);
      setRenaming(null);
      onRenamed();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') void save(e.currentTarget.value);
    if (e.key === 'Escape') setRenaming(null);
  };
  return (
    <li className="claude-session" data-session={row.id}>
      <span
        className={`claude-session-dot${sessionBusy(row.lastAt, now) ? ' busy' : ''}`}
        aria-hidden="true"
      />
      {renaming !== null ? (
        <input
          aria-label="Session name"
          autoFocus
          maxLength={TITLE_MAX}
          value={renaming}
          onChange={(e) => setRenaming(e.target.value)}
          onKeyDown={onKey}
        />
      ) : (
        <span className="claude-session-title" title={row.firstPrompt}>
          {sessionTitle(row)}
        </span>
      )}
      <span className="claude-session-meta">{sessionMeta(row, now)}</span>
      <button type="button" title={CARRY_ON_HINT} onClick={() => carryOn('claude')}>
        Carry on
      </button>
      <button type="button" title={WITH_TOLVAR_HINT} onClick={() => carryOn('tolvar')}>
        With Tolvar
      </button>
      <button type="button" title={RENAME_HINT} onClick={() => setRenaming(sessionTitle(row))}>
        Rename
      </button>
      {error && (
        <span className="claude-session-error" role="alert">
          {error}
        </span>
      )}
    </li>
  );
}

export default function ClaudeSessionsList() {
  const root = useWorkspaceStore((s) => s.root);
  const open = useConversationStore((s) => s.conversations);
  const closed = useConversationStore((s) => s.closed);
  const [rows, setRows] = useState<ClaudeSessionRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(() => {
    if (!root) return;
    agent
      .claudeSessions(root)
      .then((list) => {
        setRows(Array.isArray(list) ? (list as ClaudeSessionRow[]) : []);
        setError(null);
      })
      .catch((e: unknown) => setError(errorText(e)));
  }, [root]);
  useEffect(load, [load]);

  if (!root) return null;
  if (error) return <div className="claude-sessions">{SESSIONS_FAILED + error}</div>;
  if (rows === null) return <div className="claude-sessions">{SESSIONS_LOADING}</div>;
  const known = new Set([...open, ...closed].flatMap(carriedSessionIds));
  const offered = offeredSessions(rows, known);
  if (!offered.length) return null;
  return (
    <section className="claude-sessions" title={SESSIONS_TITLE}>
      <h3>
        {SESSIONS_HEADING} <span className="claude-sessions-count">{offered.length}</span>
      </h3>
      <ul>
        {offered.map((row) => (
          <SessionRow key={row.id} row={row} onRenamed={load} />
        ))}
      </ul>
    </section>
  );
}
