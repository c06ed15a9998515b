// The least view that drives a conversation from start to end: pick an agent and start, write to
// it, read its turns (answers through the Markdown view), answer its approvals and stop a turn.
// It holds no logic of its own beyond drawing: every operation is the conversation store's or the
// session driving's.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { PRODUCT_NAME } from '../workbench/title';
import ClaudeSessionsList from './ClaudeSessionsList';
import { useConversationStore } from './conversationStore';
import { commandCard, recogniseRefusal, refusalView } from './driving';
import { useAgentLayoutStore } from './layoutStore';
import { MarkdownView } from './markdown/MarkdownView';
import { workspaceOpener } from './markdown/openFile';
import type { FileOpener } from './markdown/MarkdownView';
import { allowRefusal, cancel, newConversation, send } from './sessions';
import { acceptAllEdits, acceptEdit, answerCommand, rejectEdit } from './sessionEvents';
import type { Block, Conversation, PendingCommand, PendingEdit, ToolStep, Turn } from './types';
import './ConversationView.css';

const EMPTY_TEXT = `Ready. The agent reaches this workspace only through ${PRODUCT_NAME} — sandboxed, every edit reviewed as a diff, every command approved before it runs.`;

function composerPlaceholder(c: Conversation): string {
  if (c.status === 'dormant') return 'Send a message to resume this conversation…';
  if (c.status === 'starting') return 'Starting the agent…';
  if (c.status === 'exited' || c.status === 'stopped') return 'This conversation has ended';
  return 'Ask, or say what to do next…  (Enter to send, Shift+Enter for a newline)';
}

const composerEnabled = (c: Conversation) =>
  c.status === 'idle' || c.status === 'busy' || c.status === 'dormant';

function StartBar() {
  const known = useConversationStore((s) => s.agents);
  const agents = known ?? [];
  const conversations = useConversationStore((s) => s.conversations);
  const activeId = useConversationStore((s) => s.activeId);
  const [chosen, setChosen] = useState('');
  const available = agents.filter((a) => a.available);
  const agentId = chosen || available[0]?.id || '';

  useEffect(() => {
    if (known === null) void useConversationStore.getState().loadAgents();
  }, [known]);

  return (
    <div className="conversation-start">
      <div className="conversation-tabs" role="tablist" aria-label="Conversations">
        {conversations.map((c) => (
          <button
            key={c.id}
            role="tab"
            aria-selected={c.id === activeId}
            className={`conversation-tab conversation-tab--${c.status}${c.id === activeId ? ' active' : ''}`}
            title={c.title}
            onClick={() => useConversationStore.getState().select(c.id)}
          >
            {c.title}
          </button>
        ))}
      </div>
      <div className="conversation-new">
        <select aria-label="Agent" value={agentId} onChange={(e) => setChosen(e.target.value)}>
          {agents.map((a) => (
            <option key={a.id} value={a.id} disabled={!a.available} title={a.description}>
              {a.available ? a.name : `${a.name} — unavailable`}
            </option>
          ))}
        </select>
        <button type="button" disabled={!agentId} onClick={() => void newConversation({ agentId })}>
          New conversation
        </button>
        <button
          type="button"
          className="menu-icon"
          aria-label="Close Agent"
          title="Close (Ctrl+Shift+A)"
          onClick={() => useAgentLayoutStore.getState().closePanel()}
        >
          ×
        </button>
      </div>
    </div>
  );
}

/** Under a failed step: what was refused and how to lift it, and a way to hide the step. */
function FailedStep({ c, step }: { c: Conversation; step: ToolStep }) {
  const refusal = recogniseRefusal(step.error);
  const view = refusal ? refusalView(c, refusal) : null;
  return (
    <>
      {step.error && <div className="turn-step-error">{step.error}</div>}
      {refusal && view && (
        <div className="turn-step-refusal">
          <span>{view.line}</span>{' '}
          {view.button ? (
            <button type="button" onClick={() => allowRefusal(c.id, refusal)}>
              {view.button}
            </button>
          ) : (
            <span className="turn-step-allowed">{view.allowed}</span>
          )}
        </div>
      )}
      <button
        type="button"
        className="turn-step-remove"
        title="Remove this failed step from the conversation"
        onClick={() => useConversationStore.getState().dismissStep(c.id, step.id)}
      >
        Remove
      </button>
    </>
  );
}

function BlockView({ c, block, opener }: { c: Conversation; block: Block; opener: FileOpener }) {
  switch (block.kind) {
    case 'text':
      return <MarkdownView className="turn-text" text={block.text} opener={opener} />;
    case 'thought':
      return <MarkdownView className="turn-thought" text={block.text} opener={opener} />;
    case 'notice':
      return <div className="turn-notice">{block.text}</div>;
    case 'tool': {
      const step = block.tool;
      if (step.dismissed) return null;
      return (
        <div className={`turn-step turn-step--${step.status}`}>
          <span className="turn-step-title">{step.title || step.tool || step.kind}</span>
          <span className="turn-step-status">{step.applied ? 'applied' : step.status}</span>
          {step.status === 'error' ? (
            <FailedStep c={c} step={step} />
          ) : (
            step.error && <div className="turn-step-error">{step.error}</div>
          )}
        </div>
      );
    }
    case 'artifact':
      return <div className="turn-notice">{String(block.artifact.name ?? block.artifact.id)}</div>;
  }
}

function TurnView({ c, turn, opener }: { c: Conversation; turn: Turn; opener: FileOpener }) {
  return (
    <div className={`turn turn--${turn.role}`}>
      {turn.blocks.map((block, i) =>
        turn.role === 'user' && block.kind === 'text' ? (
          <div key={i} className="turn-user-text">
            {block.text}
          </div>
        ) : (
          <BlockView key={i} c={c} block={block} opener={opener} />
        ),
      )}
    </div>
  );
}

function EditCard({ c, edit }: { c: Conversation; edit: PendingEdit }) {
  return (
    <div className="approval approval-edit">
      <div className="approval-title">
        Proposed <code>{edit.path}</code>
      </div>
      {edit.reason && <div className="approval-reason">{edit.reason}</div>}
      <div className="approval-diff">
        {edit.oldText !== '' && <pre className="approval-old">{edit.oldText}</pre>}
        <pre className="approval-new">{edit.newText}</pre>
      </div>
      <div className="approval-choices">
        <button
          type="button"
          className="primary"
          onClick={() => void acceptEdit(c.id, edit.requestId)}
        >
          Apply
        </button>
        <button type="button" onClick={() => void rejectEdit(c.id, edit.requestId)}>
          Reject
        </button>
      </div>
    </div>
  );
}

function CommandCardView({ c, command }: { c: Conversation; command: PendingCommand }) {
  const card = commandCard(command);
  return (
    <div className="approval approval-command">
      <div className="approval-title">{card.title}</div>
      <pre className="approval-command-text">{command.command}</pre>
      <div className="approval-reason">in {command.cwd}</div>
      {card.risks.map((risk) => (
        <div key={risk} className="approval-risk">
          {risk}
        </div>
      ))}
      {card.note && <div className="approval-note">{card.note}</div>}
      <div className="approval-choices">
        {card.choices.map((choice) => (
          <button
            key={choice.outcome}
            type="button"
            className={choice.primary ? 'primary' : undefined}
            title={choice.hint}
            onClick={() => void answerCommand(c.id, command.requestId, choice.outcome)}
          >
            {choice.label}
          </button>
        ))}
      </div>
    </div>
  );
}

function Composer({ c }: { c: Conversation }) {
  const { setDraft } = useConversationStore.getState();
  const busy = c.status === 'busy';
  const box = useRef<HTMLTextAreaElement>(null);
  const focusSeq = useAgentLayoutStore((s) => s.composerFocusSeq);
  useEffect(() => {
    if (focusSeq > 0) box.current?.focus();
  }, [focusSeq]);
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      if (!busy) void send(c.id);
    } else if (e.key === 'Escape' && busy) {
      e.preventDefault();
      cancel(c.id);
    }
  };
  return (
    <div className="conversation-composer">
      <textarea
        ref={box}
        aria-label="Message"
        rows={3}
        value={c.draft}
        disabled={!composerEnabled(c)}
        placeholder={composerPlaceholder(c)}
        onChange={(e) => setDraft(c.id, e.target.value)}
        onKeyDown={onKey}
      />
      {busy ? (
        <button type="button" title="Stop this turn (Esc)" onClick={() => cancel(c.id)}>
          Stop
        </button>
      ) : (
        <button
          type="button"
          className="primary"
          disabled={c.draft.trim() === '' || !composerEnabled(c)}
          onClick={() => void send(c.id)}
        >
          Send
        </button>
      )}
    </div>
  );
}

function ActiveConversation({ c }: { c: Conversation }) {
  const root = useWorkspaceStore((s) => s.root);
  const opener = useMemo(() => workspaceOpener(root), [root]);
  const end = useRef<HTMLDivElement>(null);
  const last = c.turns[c.turns.length - 1];
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [c.turns.length, last?.blocks.length, c.pendingEdits.length, c.pendingCommands.length]);

  return (
    <div className={`conversation conversation--${c.status}`}>
      <div className="conversation-turns">
        {c.turns.length === 0 && <div className="conversation-empty">{EMPTY_TEXT}</div>}
        {c.turns.map((turn) => (
          <TurnView key={turn.id} c={c} turn={turn} opener={opener} />
        ))}
        {c.pendingCommands.map((command) => (
          <CommandCardView key={command.requestId} c={c} command={command} />
        ))}
        {c.pendingEdits.length > 1 && (
          <div className="approval-all">
            {c.pendingEdits.length} proposed changes{' '}
            <button type="button" onClick={() => void acceptAllEdits(c.id)}>
              Apply all
            </button>
          </div>
        )}
        {c.pendingEdits.map((edit) => (
          <EditCard key={edit.requestId} c={c} edit={edit} />
        ))}
        <div ref={end} />
      </div>
      {c.status === 'busy' && <div className="conversation-busy">Working…</div>}
      {c.error && (
        <div className="conversation-error" role="alert">
          {c.error}
        </div>
      )}
      {c.note && <div className="conversation-note">{c.note}</div>}
      <Composer c={c} />
    </div>
  );
}

export default function ConversationView() {
  const active = useConversationStore(
    (s) => s.conversations.find((c) => c.id === s.activeId) ?? null,
  );
  return (
    <div className="conversation-view">
      <StartBar />
      {active ? (
        <ActiveConversation c={active} />
      ) : (
        <>
          <div className="conversation-empty">Start a conversation with an agent.</div>
          <ClaudeSessionsList />
        </>
      )}
    </div>
  );
}
