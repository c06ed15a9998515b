// The conversation lists of the panel: the tabs of the column layout, the bar of cards across the
// top in agent mode with its list menu, and the sidebar grouped by what each conversation needs.

import { useEffect, useRef, useState } from 'react';
import { CostBadgeFor } from '../../cost/CostBadge';
import { useCopilotStore } from '../../stores/copilotStore';
import { useDismiss } from '../../explorer/useDismiss';
import { modelLabel } from '../claudeModels';
import { useConversationStore } from '../conversationStore';
import { useAgentLayoutStore } from '../layoutStore';
import { setParked } from '../sessions';
import type { Conversation } from '../types';
import {
  GROUP_LABELS,
  cardStatus,
  groupConversations,
  groupOf,
  hasApprovals,
  inGroupOrder,
} from './groups';
import { ConversationName } from './RenameField';

const RENAME_HINT = 'Double-click the name to rename it';
const agentLine = (c: Conversation) =>
  `${c.init?.agent?.name || c.agentName || c.agentId}${c.model ? ` · ${modelLabel(c.model)}` : ''}`;

function dotClass(c: Conversation) {
  return `status-dot status-dot--${hasApprovals(c) ? 'needs' : c.status}`;
}

function CloseButton({ c, title }: { c: Conversation; title: string }) {
  return (
    <button
      type="button"
      className="menu-icon"
      title={title}
      aria-label={`Close ${c.title}`}
      onClick={(e) => {
        e.stopPropagation();
        useConversationStore.getState().closeConversation(c.id);
      }}
    >
      ×
    </button>
  );
}

export function ConversationTabs() {
  const list = useConversationStore((s) => s.conversations);
  const activeId = useConversationStore((s) => s.activeId);
  const closedCount = useConversationStore((s) => s.closed.length);
  return (
    <div className="conversation-tabs" role="tablist" aria-label="Conversations">
      {list.map((c) => (
        <div
          key={c.id}
          role="tab"
          aria-selected={c.id === activeId}
          className={`conversation-tab conversation-tab--${c.status}${c.id === activeId ? ' active' : ''}`}
          onClick={() => useConversationStore.getState().select(c.id)}
        >
          <span className={dotClass(c)} />
          <ConversationName c={c} title={`${c.title}\n${agentLine(c)}\n${RENAME_HINT}`} />
          <CloseButton c={c} title="Close — you can reopen it from Closed on the start screen" />
        </div>
      ))}
      <button
        type="button"
        className="conversation-tab-new"
        title="New conversation — its own agent process, side by side with the others"
        aria-label="New conversation"
        onClick={() => useAgentLayoutStore.getState().openStart()}
      >
        +
      </button>
      {closedCount > 0 && (
        <button
          type="button"
          title="Conversations you closed in this workspace: reopen or delete them"
          onClick={() => useAgentLayoutStore.getState().openStart(true)}
        >
          Closed
        </button>
      )}
    </div>
  );
}

function ParkButton({ c, long }: { c: Conversation; long: boolean }) {
  return (
    <button
      type="button"
      title={
        c.parked
          ? long
            ? 'Bring it back into the bar'
            : 'Bring it back'
          : long
            ? 'Park: set it aside at the right end, asleep, without closing it. Sending to it brings it back.'
            : 'Park: set it aside, asleep, without closing it. Sending to it brings it back.'
      }
      onClick={(e) => {
        e.stopPropagation();
        setParked(c.id, !c.parked);
      }}
    >
      {c.parked ? 'Bring back' : 'Park'}
    </button>
  );
}

function ListMenu() {
  const list = useConversationStore((s) => s.conversations);
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(open, ref, () => setOpen(false));
  useEffect(() => {
    useCopilotStore.getState().setOverlay('conversation-list', open);
    return () => useCopilotStore.getState().setOverlay('conversation-list', false);
  }, [open]);
  if (list.length < 2) return null;
  return (
    <div className="list-menu" ref={ref}>
      <button
        type="button"
        title="Every conversation, by what it needs"
        onClick={() => setOpen(!open)}
      >
        ☰
      </button>
      {open && (
        <div className="list-menu-popup" role="menu">
          {groupConversations(list).map((g) => (
            <div key={g.group} className="list-group">
              <div className="list-group-label">{GROUP_LABELS[g.group]}</div>
              {g.items.map((c) => (
                <div key={c.id} className="list-item">
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      useConversationStore.getState().select(c.id);
                      setOpen(false);
                    }}
                  >
                    {c.title}
                  </button>
                  {c.parked && (
                    <button type="button" onClick={() => setParked(c.id, false)}>
                      Bring back
                    </button>
                  )}
                </div>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export function ConversationBar() {
  const list = useConversationStore((s) => s.conversations);
  const activeId = useConversationStore((s) => s.activeId);
  const closedCount = useConversationStore((s) => s.closed.length);
  const bar = useRef<HTMLDivElement>(null);
  const ordered = inGroupOrder(list);
  const dividerAt = ordered.findIndex((c) => ['resting', 'parked'].includes(groupOf(c)));
  useEffect(() => {
    bar.current
      ?.querySelector('.bar-card.active')
      ?.scrollIntoView?.({ inline: 'nearest', block: 'nearest' });
  }, [activeId]);
  return (
    <div
      className="conversation-bar"
      ref={bar}
      onWheel={(e) => {
        if (bar.current && e.deltaY) bar.current.scrollLeft += e.deltaY;
      }}
    >
      {ordered.map((c, i) => (
        <div key={c.id} className="bar-slot">
          {i === dividerAt && i > 0 && <span className="bar-divider" />}
          <div
            className={`bar-card${c.id === activeId ? ' active' : ''}`}
            role="button"
            tabIndex={0}
            onClick={() => useConversationStore.getState().select(c.id)}
          >
            <ConversationName
              c={c}
              title={`${c.title}\n${agentLine(c)}\n${GROUP_LABELS[groupOf(c)]}\n${RENAME_HINT}`}
              renameButton
            />
            <span className="bar-status">{cardStatus(c)}</span>
            <CostBadgeFor c={c} />
            <ParkButton c={c} long />
            <CloseButton c={c} title="Close — you can reopen it from Closed on the start screen" />
          </div>
        </div>
      ))}
      <button type="button" onClick={() => useAgentLayoutStore.getState().openStart()}>
        New conversation
      </button>
      {closedCount > 0 && (
        <button type="button" onClick={() => useAgentLayoutStore.getState().openStart(true)}>
          Closed
        </button>
      )}
      <ListMenu />
    </div>
  );
}

export function Sidebar() {
  const list = useConversationStore((s) => s.conversations);
  const activeId = useConversationStore((s) => s.activeId);
  const closedCount = useConversationStore((s) => s.closed.length);
  return (
    <nav className="agent-sidebar" aria-label="Conversations">
      <div className="sidebar-head">
        Conversations
        <button type="button" onClick={() => useAgentLayoutStore.getState().openStart()}>
          + New
        </button>
      </div>
      {groupConversations(list).map((g) => (
        <div key={g.group} className="sidebar-group">
          <div className="sidebar-group-label">{GROUP_LABELS[g.group]}</div>
          {g.items.map((c) => (
            <div
              key={c.id}
              className={`sidebar-row${c.id === activeId ? ' active' : ''}`}
              role="button"
              tabIndex={0}
              onClick={() => useConversationStore.getState().select(c.id)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  useConversationStore.getState().select(c.id);
                }
              }}
            >
              <span className={dotClass(c)} />
              <ConversationName
                c={c}
                title={`${c.title}\n${agentLine(c)}\n${RENAME_HINT}`}
                renameButton
              />
              <ParkButton c={c} long={false} />
              <CloseButton c={c} title="Close — you can reopen it from Closed" />
            </div>
          ))}
        </div>
      ))}
      {closedCount > 0 && (
        <button
          type="button"
          className="link"
          onClick={() => useAgentLayoutStore.getState().openStart(true)}
        >
          Closed ({closedCount})
        </button>
      )}
    </nav>
  );
}

export function SidebarToggle() {
  const needs = useConversationStore((s) => s.conversations.filter(hasApprovals).length);
  const open = useAgentLayoutStore((s) => s.sidebarOpen);
  const title = open
    ? 'Hide the conversations'
    : `Show the conversations${needs ? ` — ${needs} ${needs === 1 ? 'needs you' : 'need you'}` : ''}`;
  return (
    <button
      type="button"
      title={title}
      onClick={() => useAgentLayoutStore.getState().toggleSidebar()}
    >
      ☰ Conversations{needs > 0 && <span className="badge">{needs}</span>}
    </button>
  );
}

/** The kickoff's "Ongoing": every open conversation, to go back to one instead of starting anew. */
export function OngoingList() {
  const list = useConversationStore((s) => s.conversations);
  if (list.length === 0) return null;
  return (
    <div className="kickoff-ongoing" role="group" aria-label="Ongoing">
      <div className="sidebar-group-label">Ongoing</div>
      {inGroupOrder(list).map((c) => (
        <button
          key={c.id}
          type="button"
          className="sidebar-row"
          onClick={() => useConversationStore.getState().select(c.id)}
        >
          <span className={dotClass(c)} />
          <span className="ongoing-title">{c.title}</span>
          <span className="ongoing-agent">{agentLine(c)}</span>
        </button>
      ))}
    </div>
  );
}
