// The active conversation: its header bar, the notes above the turns, the turns themselves, the
// approvals and review cards after them, the busy line and the composer. Scroll position is
// remembered per conversation.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { CostChips } from '../../cost/CostChips';
import { CostBadgeFor } from '../../cost/CostBadge';
import { useSettingsStore } from '../../settings/settingsStore';
import { useWorkspaceStore } from '../../stores/workspaceStore';
import { PRODUCT_NAME } from '../../workbench/title';
import { useConversationStore } from '../conversationStore';
import { hasCost } from '../costEstimate';
import { commandCard } from '../driving';
import { useAgentLayoutStore } from '../layoutStore';
import { workspaceOpener } from '../markdown/openFile';
import { ProjectContextCard } from '../ProjectContextCard';
import { modelLabel } from '../claudeModels';
import { useClaudeModelsStore } from '../claudeModelsStore';
import { RELIANCE_STOPS, relianceStop } from '../relianceStops';
import { ReviewCards } from '../review/ReviewCard';
import { acceptAllEdits, answerCommand } from '../sessionEvents';
import { newConversation, resume } from '../sessions';
import { useRelianceStore } from '../tolvar/relianceStore';
import { ExportPanel } from '../turns/ExportPanel';
import { FindBar } from '../turns/FindBar';
import { useFindStore } from '../turns/findStore';
import { agentNameOf, shapeTurn } from '../turns/shape';
import { TurnView } from '../turns/TurnView';
import { retries, stepMark, userText } from '../turns/texts';
import type { Conversation, PendingCommand, Turn } from '../types';
import { autoChip } from './autoChip';
import { JUST_TALK } from './Kickoff';
import { Composer } from './Composer';
import { longAge, showsError } from './groups';
import { CatalogLine, ModelPickers, isClaudeAgent } from './ModelPickers';
import { nearBottom, recalledScroll, rememberScroll } from './scrollMemory';
import { sendText } from './retry';

export const EMPTY_TEXT = `Ready. The agent reaches this workspace only through ${PRODUCT_NAME} — sandboxed, every edit reviewed as a diff, every command approved before it runs.`;

function AgentChip({ c }: { c: Conversation }) {
  const name = c.init?.agent?.name;
  const text =
    name ??
    (c.status === 'dormant'
      ? `${c.agentId} · paused`
      : c.status === 'starting'
        ? 'Starting…'
        : c.agentId);
  return (
    <span
      className="agent-chip"
      title={c.init ? `${c.init.agent.name} ${c.init.agent.version}` : undefined}
    >
      {text}
    </span>
  );
}

function Counters({ c }: { c: Conversation }) {
  if (hasCost(c)) return <CostChips entries={c.turns.flatMap((t) => t.cost ?? [])} />;
  const parts = [];
  if (c.inputTokens || c.outputTokens)
    parts.push(
      <span key="t" title="Tokens this conversation">
        {(c.inputTokens / 1000).toFixed(1)}k in · {(c.outputTokens / 1000).toFixed(1)}k out
      </span>,
    );
  if (c.credits)
    parts.push(
      <span key="c" title={`${c.credits} Osprine credits · ${c.llmCalls}`}>
        {c.credits.toFixed(2)} cr
      </span>,
    );
  if (c.costUsd)
    parts.push(
      <span key="d" title="Billed by the agent this conversation">
        ${c.costUsd.toFixed(3)}
      </span>,
    );
  return <>{parts}</>;
}

function HeaderBar({
  c,
  onFind,
  onExport,
  onNav,
}: {
  c: Conversation;
  onFind(): void;
  onExport(): void;
  onNav(dir: -1 | 1): void;
}) {
  const store = useConversationStore.getState();
  const stop = relianceStop(c.reliance);
  const engagement = useRelianceStore((s) => s.engagement);
  const auto = autoChip(c, engagement);
  const follow = useAgentLayoutStore((s) => s.follow);
  const catalogBusy = useClaudeModelsStore((s) => s.phase !== 'idle');
  const sessionModels = Array.isArray(c.init?.models)
    ? (c.init!.models as { id: string; label: string }[])
    : undefined;
  return (
    <div className="conversation-header">
      <AgentChip c={c} />
      {c.agentId === 'tolvar' && (
        <>
          <select
            aria-label="Lean on Claude"
            title={`How much this conversation leans on Claude. ${stop.line}`}
            value={c.reliance}
            onChange={(e) => store.setReliance(c.id, Number(e.target.value))}
          >
            {RELIANCE_STOPS.map((s) => (
              <option key={s.stop} value={s.stop} title={s.line}>
                {s.name}
              </option>
            ))}
          </select>
          {auto && (
            <span className="auto-chip" title={auto.title}>
              {auto.name}
            </span>
          )}
          <label title={`${JUST_TALK} Changes from the next turn on.`}>
            <input
              type="checkbox"
              checked={c.mode === 'talk'}
              onChange={(e) => store.setMode(c.id, e.target.checked ? 'talk' : 'project')}
            />{' '}
            Just talk
          </label>
        </>
      )}
      {isClaudeAgent(c.agentId) && (
        <ModelPickers
          agentId={c.agentId}
          model={c.model}
          effort={c.effort}
          onModel={(m) => store.setModel(c.id, m)}
          onEffort={(e) => store.setEffort(c.id, e)}
          sessionModels={sessionModels}
          labels={{
            model: 'Claude model',
            effort: 'Effort',
            modelTitle:
              'Model for the next prompt. Changing it mid-conversation keeps the conversation.',
            effortTitle: 'Effort for the next prompt',
          }}
        />
      )}
      {c.modelUsed && (
        <span className="model-used" title={`Answered by ${c.modelUsed}`}>
          {modelLabel(c.modelUsed)}
        </span>
      )}
      <Counters c={c} />
      <CostBadgeFor c={c} />
      <span className="header-spacer" />
      {c.turns.length >= 2 && (
        <>
          <button
            type="button"
            title="Previous message of yours (Alt+Up)"
            onClick={() => onNav(-1)}
          >
            ↑
          </button>
          <button type="button" title="Next message of yours (Alt+Down)" onClick={() => onNav(1)}>
            ↓
          </button>
          <button type="button" title="Find in this conversation (Ctrl+F)" onClick={onFind}>
            ⌕
          </button>
          <button type="button" title="Export this conversation as Markdown" onClick={onExport}>
            ⤓
          </button>
        </>
      )}
      <label title="Open the files the agent reads and changes, and jump to the change">
        <input
          type="checkbox"
          checked={follow}
          onChange={(e) => useAgentLayoutStore.getState().setFollow(e.target.checked)}
        />{' '}
        Follow
      </label>
      {isClaudeAgent(c.agentId) && catalogBusy && <CatalogLine agentId={c.agentId} />}
    </div>
  );
}

function ErrorBox({ c }: { c: Conversation }) {
  const store = useConversationStore.getState();
  const ended = c.status === 'exited' || c.status === 'stopped' || c.status === 'failed';
  const now = Date.now();
  const age = c.errorAt ? longAge(c.errorAt, now) : '';
  const earlier = c.errorTurn !== null && c.errorTurn < c.turns.length;
  return (
    <div className="conversation-error" role="alert">
      <div className="error-when">
        {earlier ? `Earlier in this conversation, ${age} — the turns below it ran after it` : age}
        <button type="button" onClick={() => store.dismissError(c.id)}>
          Dismiss
        </button>
      </div>
      <div className="error-text">{c.error}</div>
      {ended && (
        <button
          type="button"
          onClick={() =>
            void newConversation({ agentId: c.agentId, model: c.model, effort: c.effort })
          }
        >
          Start again
        </button>
      )}
      <button type="button" onClick={() => useSettingsStore.getState().openPanel()}>
        Settings
      </button>
    </div>
  );
}

function Notes({ c }: { c: Conversation }) {
  const key = useSettingsStore((s) => s.settings.agentAnthropicKey);
  const showBrief = useSettingsStore((s) => s.settings.showAgentBrief !== false);
  const [briefGone, setBriefGone] = useState(false);
  const ended = c.status === 'exited' || c.status === 'stopped';
  const help = typeof c.tolvar?.help === 'string' ? (c.tolvar.help as string) : null;
  return (
    <>
      {c.agentId === 'claude-api' && !key && (
        <div className="conversation-note">
          This provider calls the Anthropic API directly and needs your own key.{' '}
          <button
            type="button"
            onClick={() => useSettingsStore.getState().openPanel('setting-anthropic-key')}
          >
            Open Settings → Providers &amp; Keys
          </button>{' '}
          The Claude Code provider needs no key — it uses your Claude Code sign-in.
        </div>
      )}
      {showsError(c) ? (
        <ErrorBox c={c} />
      ) : c.note ? (
        <div className="conversation-note">
          {c.note}
          {c.status === 'dormant' && (
            <button type="button" onClick={() => void resume(c.id)}>
              Resume
            </button>
          )}
        </div>
      ) : (
        ended && (
          <div className="conversation-note">
            This conversation has ended.{' '}
            <button
              type="button"
              onClick={() =>
                void newConversation({ agentId: c.agentId, model: c.model, effort: c.effort })
              }
            >
              Start a new one
            </button>{' '}
            or{' '}
            <button
              type="button"
              onClick={() => useConversationStore.getState().closeConversation(c.id)}
            >
              close it
            </button>
          </div>
        )
      )}
      {help && showBrief && !briefGone && (
        <div className="conversation-help">
          <div className="help-title">How this works</div>
          <div>{help}</div>
          <button
            type="button"
            title="Do not show this note in any conversation again"
            onClick={() => void useSettingsStore.getState().save({ showAgentBrief: false })}
          >
            Don’t show again
          </button>
          <button type="button" onClick={() => setBriefGone(true)}>
            Dismiss
          </button>
        </div>
      )}
    </>
  );
}

function CommandCardView({ c, command }: { c: Conversation; command: PendingCommand }) {
  const card = commandCard(command);
  return (
    <div className="approval approval-command">
      <div className="approval-title">{card.title}</div>
      <pre className="approval-command-text">{command.command}</pre>
      <div className="approval-reason">in {command.cwd}</div>
      {command.background && (
        <div className="approval-note">
          It keeps running in a terminal tab; close the tab to stop it.
        </div>
      )}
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

/**
 * What the agent is doing, in the busy line's words: the running step with its kind's mark, else
 * thinking or writing by the last block, else `otherwise` (the busy line waits for the model; the
 * status line above the editor says it is working).
 */
export function busyText(
  c: Conversation,
  otherwise = 'Waiting for the model…',
): { mark: string | null; title: string; detail: string | null } {
  const last = c.turns.at(-1);
  const blocks = last?.role === 'agent' ? last.blocks : [];
  for (let i = blocks.length - 1; i >= 0; i--) {
    const b = blocks[i];
    if (b.kind === 'tool' && b.tool.status === 'running') {
      const input = b.tool.input ?? {};
      const v = [input.command, input.path, input.query].find((x) => typeof x === 'string') as
        | string
        | undefined;
      return {
        mark: stepMark(b.tool.kind),
        title: b.tool.title,
        detail: v && v !== b.tool.title ? v : null,
      };
    }
  }
  const tail = blocks.at(-1);
  if (tail?.kind === 'thought') return { mark: null, title: 'Thinking…', detail: null };
  if (tail?.kind === 'text') return { mark: null, title: 'Writing…', detail: null };
  return { mark: null, title: otherwise, detail: null };
}

export function turnClock(ms: number): string {
  const s = Math.floor(ms / 1000);
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m ${s % 60}s`;
}

function BusyLine({ c }: { c: Conversation }) {
  const [, tick] = useState(0);
  useEffect(() => {
    const t = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, []);
  const b = busyText(c);
  return (
    <div className="conversation-busy" role="status">
      <span className="spinner" aria-hidden="true" />{' '}
      {b.mark && (
        <span className="step-mark" aria-hidden="true">
          {b.mark}{' '}
        </span>
      )}
      {b.title}
      {b.detail && <span className="busy-detail"> {b.detail}</span>}
      {c.turnStartedAt && (
        <span className="busy-time" title="Time in this turn">
          {' '}
          {turnClock(Date.now() - c.turnStartedAt)}
        </span>
      )}
    </div>
  );
}

function Retries({ c }: { c: Conversation }) {
  const last = c.turns.at(-1);
  if (!last || last.role !== 'agent' || c.status !== 'idle') return null;
  const before = c.turns.at(-2);
  const name = agentNameOf(c);
  const t = shapeTurn(last, { agentId: c.agentId, agentName: name, live: false });
  const offers = retries(last, t, userText(before), c.agentId);
  if (!offers.length) return null;
  return (
    <div className="turn-retries">
      {offers.map((o) => (
        <button
          key={o.label}
          type="button"
          title={o.title}
          onClick={() => void sendText(c.id, o.text)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

function Turns({ c, box }: { c: Conversation; box: React.RefObject<HTMLDivElement> }) {
  const root = useWorkspaceStore((s) => s.root);
  const opener = useMemo(() => workspaceOpener(root), [root]);
  const live = c.status === 'busy';
  return (
    <>
      {c.turns.map((turn: Turn, i) => (
        <TurnView
          key={turn.id}
          c={c}
          turn={turn}
          live={live && i === c.turns.length - 1 && turn.role === 'agent'}
          opener={opener}
        />
      ))}
      <Retries c={c} />
      <div ref={box} />
    </>
  );
}

export function ConversationView({ c }: { c: Conversation }) {
  const scroller = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);
  const wasNearBottom = useRef(true);
  const [exporting, setExporting] = useState(false);
  const find = useFindStore();
  const last = c.turns.at(-1);

  // Back to where this conversation was left.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const r = recalledScroll(c.id);
    if (!r || r.atBottom) el.scrollTop = el.scrollHeight;
    else el.scrollTop = r.top;
    const id = c.id;
    return () => rememberScroll(id, el);
  }, [c.id]);

  // New content keeps the view at the bottom when it was near it.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && wasNearBottom.current) el.scrollTop = el.scrollHeight;
  }, [last, c.pendingEdits.length, c.pendingCommands.length]);

  // A finished turn puts its answer's top just below the top of the view.
  const stopped = last?.role === 'agent' ? last.stopReason : undefined;
  useEffect(() => {
    if (!stopped) return;
    const place = () => {
      const el = scroller.current;
      const turns = el?.querySelectorAll('.turn--agent');
      const answer = turns?.[turns.length - 1]?.querySelector('.turn-answer') as HTMLElement | null;
      if (el && answer) el.scrollTop = answer.offsetTop - 8;
    };
    place();
    const raf = requestAnimationFrame(place);
    const t = setTimeout(place, 120);
    return () => {
      cancelAnimationFrame(raf);
      clearTimeout(t);
    };
  }, [stopped, last?.id]);

  const nav = (dir: -1 | 1) => {
    const el = scroller.current;
    if (!el) return;
    const mine = [...el.querySelectorAll<HTMLElement>('[data-user-turn]')];
    const top = el.scrollTop;
    const target =
      dir < 0
        ? [...mine].reverse().find((m) => m.offsetTop < top - 4)
        : mine.find((m) => m.offsetTop > top + 4);
    if (target) el.scrollTop = target.offsetTop;
  };

  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.altKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
      e.preventDefault();
      nav(e.key === 'ArrowUp' ? -1 : 1);
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'f') {
      e.preventDefault();
      find.show();
    }
  };

  return (
    <div className={`conversation-view conversation conversation--${c.status}`} onKeyDown={onKey}>
      <HeaderBar c={c} onFind={find.show} onExport={() => setExporting(true)} onNav={nav} />
      {find.open && <FindBar container={scroller} />}
      {exporting && <ExportPanel c={c} onClose={() => setExporting(false)} />}
      <Notes c={c} />
      {c.mode === 'project' && <ProjectContextCard />}
      <div
        className="conversation-turns"
        ref={scroller}
        onScroll={(e) => {
          wasNearBottom.current = nearBottom(e.currentTarget);
        }}
      >
        {c.turns.length === 0 && <div className="conversation-empty">{EMPTY_TEXT}</div>}
        <Turns c={c} box={end} />
        {c.pendingCommands.map((command) => (
          <CommandCardView key={command.requestId} c={c} command={command} />
        ))}
        {c.pendingEdits.length > 0 && (
          <div className="approval-all">
            {c.pendingEdits.length} proposed {c.pendingEdits.length === 1 ? 'change' : 'changes'}{' '}
            <button type="button" onClick={() => void acceptAllEdits(c.id)}>
              Apply all
            </button>
          </div>
        )}
        <ReviewCards c={c} />
      </div>
      {c.status === 'busy' && <BusyLine c={c} />}
      <Composer c={c} />
    </div>
  );
}
