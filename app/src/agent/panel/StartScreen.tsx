// The start screen (dialog "Start a conversation"): the workspace crumb, the kickoff or, without
// a folder, the doorstep, and a side column with the conversations, the closed ones and Claude
// Code's own sessions.

import { useEffect, useRef, useState } from 'react';
import { pickFolder, switchToFolder, closeFolderChecked } from '../../explorer/folders';
import { useDismiss } from '../../explorer/useDismiss';
import { baseName } from '../../paths';
import { useWorkspaceStore } from '../../stores/workspaceStore';
import { useCopilotStore } from '../../stores/copilotStore';
import { RecentLabel, RemoveRecentButton, useRecentFolders } from '../../workbench/recent';
import { newWindow } from '../../workbench/actions';
import ClaudeSessionsList from '../ClaudeSessionsList';
import { useConversationStore } from '../conversationStore';
import { useAgentLayoutStore } from '../layoutStore';
import type { Conversation } from '../types';
import { groupConversations, hasApprovals, shortAge } from './groups';
import { Doorstep } from './Doorstep';
import { Kickoff } from './Kickoff';

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? '' : 's'}`;

function WorkspaceMenu() {
  const root = useWorkspaceStore((s) => s.root);
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(open, ref, () => setOpen(false));
  const { recent, remove } = useRecentFolders(open, root, 10);
  return (
    <div className="folder-menu" ref={ref}>
      <button type="button" onClick={() => setOpen(!open)}>
        {root ? baseName(root) : 'No folder yet'}
      </button>
      {open && (
        <div className="menu-popup" role="menu">
          <button type="button" role="menuitem" onClick={() => void pickFolder()}>
            Open folder…
          </button>
          <button type="button" role="menuitem" onClick={newWindow}>
            New window
          </button>
          <div className="section-label">Switch to</div>
          {recent.length === 0 && <div className="menu-note">No other recent projects</div>}
          {recent.map((r) => (
            <div key={r.path} className="recent-row">
              <button type="button" role="menuitem" onClick={() => void switchToFolder(r.path)}>
                <RecentLabel entry={r} />
              </button>
              <RemoveRecentButton onRemove={() => remove(r.path)} />
            </div>
          ))}
          {root && (
            <button type="button" role="menuitem" onClick={() => void closeFolderChecked()}>
              Close folder
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function DeleteForever({ id }: { id: string }) {
  const [armed, setArmed] = useState(false);
  return (
    <button
      type="button"
      title={armed ? 'Click again to delete forever' : 'Delete forever — this cannot be undone'}
      aria-label={armed ? 'Confirm: delete forever' : 'Delete'}
      onMouseLeave={() => setArmed(false)}
      onClick={() => (armed ? useConversationStore.getState().deleteClosed(id) : setArmed(true))}
    >
      {armed ? 'Delete forever?' : 'Delete'}
    </button>
  );
}

function SideColumn({ historyOpen }: { historyOpen: boolean }) {
  const list = useConversationStore((s) => s.conversations);
  const closed = useConversationStore((s) => s.closed);
  const now = Date.now();
  const line = (c: Conversation) =>
    `${c.init?.agent?.name || c.agentName || c.agentId}${c.model ? ` · ${c.model}` : ''} · ${plural(c.turns.length, 'turn')} · ${shortAge(c.turns.at(-1)?.at ?? c.createdAt, now)}`;
  return (
    <aside className="start-side">
      <div className="section-label">Conversations</div>
      {list.length === 0 && (
        <p className="start-empty">
          Nothing running yet. Conversations you start here come back on the next launch, and pick
          up where they stopped.
        </p>
      )}
      {groupConversations(list).map((g) =>
        g.items.map((c) => (
          <div key={c.id} className="start-row">
            <span className={`status-dot status-dot--${hasApprovals(c) ? 'needs' : c.status}`} />
            <button
              type="button"
              className="link"
              onClick={() => {
                useConversationStore.getState().select(c.id);
                useAgentLayoutStore.getState().closeStart();
              }}
            >
              {c.title}
            </button>
            <span className="start-meta">{line(c)}</span>
            <button
              type="button"
              className="menu-icon"
              title="Close — it moves to History below, where you can reopen it"
              onClick={() => useConversationStore.getState().closeConversation(c.id)}
            >
              ×
            </button>
          </div>
        )),
      )}
      {closed.length > 0 && (
        <details open={historyOpen}>
          <summary>History ({closed.length})</summary>
          {closed.map((c) => (
            <div key={c.id} className="start-row">
              <span>{c.title}</span>
              <span className="start-meta">
                {c.agentId} · {plural(c.turns.length, 'turn')} · closed{' '}
                {shortAge(c.closedAt ?? now, now)}
              </span>
              <button
                type="button"
                title="Reopen this conversation"
                onClick={() => {
                  useConversationStore.getState().reopenConversation(c.id);
                  useAgentLayoutStore.getState().closeStart();
                }}
              >
                Reopen
              </button>
              <DeleteForever id={c.id} />
            </div>
          ))}
        </details>
      )}
      <ClaudeSessionsList />
    </aside>
  );
}

export function StartScreen({ historyOpen = false }: { historyOpen?: boolean }) {
  const root = useWorkspaceStore((s) => s.root);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    useCopilotStore.getState().setOverlay('agent-start', true);
    return () => useCopilotStore.getState().setOverlay('agent-start', false);
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !box.current?.querySelector('.menu-popup, .mention-picker'))
        useAgentLayoutStore.getState().closeStart();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div className="start-screen" role="dialog" aria-label="Start a conversation" ref={box}>
      <div className="start-crumb">
        <WorkspaceMenu />
        <span>·</span>
        <span>Agent first</span>
        <button type="button" onClick={() => useAgentLayoutStore.getState().closeStart()}>
          Just the editor for now <kbd>Esc</kbd>
        </button>
      </div>
      <div className="start-body">
        {root ? <Kickoff variant="stage" /> : <Doorstep />}
        <SideColumn historyOpen={historyOpen} />
      </div>
    </div>
  );
}
