// One turn of a conversation: a user turn as its text; an agent turn shaped into its head, its
// work in chapters, the answer, what followed it, and how it ended.

import { memo, useState } from 'react';
import { CostChips } from '../../cost/CostChips';
import { MarkdownView, type FileOpener } from '../markdown/MarkdownView';
import type { Conversation, ToolStep, Turn } from '../types';
import { useFindStore, activeQuery } from './findStore';
import { holdsMatch } from './find';
import {
  agentNameOf,
  currentChapter,
  firstShownChapter,
  liveSteps,
  osprineStage,
  shapeTurn,
  type Chapter,
  type Segment,
  type ShapedTurn,
} from './shape';
import { ArtifactCard } from './ArtifactCard';
import { StepCard } from './StepCard';
import {
  chapterLabel,
  chapterStats,
  escalationEndText,
  formatDuration,
  routeLabel,
  turnEndText,
  workSummary,
} from './texts';

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? '' : 's'}`;

function CopyAnswer({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const copy = () => {
    // The write happens inside the click: the web view allows the clipboard only then.
    void navigator.clipboard?.writeText(text).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 1200);
      },
      () => setCopied(false),
    );
  };
  return (
    <button
      type="button"
      className="answer-copy"
      data-find-skip
      title="Copy the answer as Markdown"
      onClick={copy}
    >
      {copied ? 'Copied' : 'Copy'}
    </button>
  );
}

function answerLabel(t: ShapedTurn, s: Segment): string {
  if (s.kind === 'escalation') return 'Claude’s change';
  if (s.kind === 'correction') return 'Copilot’s correction';
  return `${t.participant}’s answer`;
}

function Answer({ t, s, opener }: { t: ShapedTurn; s: Segment; opener: FileOpener }) {
  const query = useFindStore(activeQuery);
  const [folded, setFolded] = useState(false);
  if (s.answer === null) return null;
  const open = !folded || holdsMatch(s.answer, query);
  return (
    <div className="turn-answer">
      <div className="answer-head">
        <button
          type="button"
          className="answer-fold"
          data-find-skip
          title={open ? 'Collapse the answer' : 'Show the answer'}
          onClick={() => setFolded(open)}
        >
          {open ? '▾' : '▸'}
        </button>
        <span className="answer-label">{answerLabel(t, s)}</span>
        {s.provisional ? (
          <span className="answer-writing">writing…</span>
        ) : (
          <CopyAnswer text={s.answer} />
        )}
      </div>
      {open && <MarkdownView className="turn-text" text={s.answer} opener={opener} />}
    </div>
  );
}

function ChapterView({
  c,
  chapter,
  index,
  live,
  current,
  open,
}: {
  c: Conversation;
  chapter: Chapter;
  index: number;
  live: boolean;
  current: boolean;
  open: boolean;
}) {
  const [userOpen, setUserOpen] = useState<boolean | null>(null);
  const [allSteps, setAllSteps] = useState(false);
  const [stages, setStages] = useState(false);
  const expanded = current || (userOpen ?? open);
  if (chapter.source === 'osprine') {
    return (
      <div className="chapter chapter--osprine">
        <div className="osprine-pipe">
          <span className="pipe-name">Osprine</span>
          {chapter.steps.map((s, i) => {
            const o = osprineStage(s);
            return (
              <span
                key={s.id}
                className={o.rejected ? 'pipe-stage rejected' : 'pipe-stage'}
                title={s.title}
              >
                {i > 0 ? ' → ' : ''}
                {o.stage}
                {o.rejected ? ' ✕' : ''}
              </span>
            );
          })}
          {live && <span className="spinner" aria-label="running" />}
          <button type="button" onClick={() => setStages(!stages)}>
            Show every stage
          </button>
        </div>
        {stages && chapter.steps.map((s) => <StepCard key={s.id} c={c} step={s} leg={false} />)}
        {chapter.draft &&
          (live ? (
            /^[[{]/.test(chapter.draft.trimStart()) ? (
              <div className="osprine-draft">
                Planning… {chapter.draft.length} characters so far
              </div>
            ) : (
              <div className="osprine-draft">
                <div className="step-label">Draft — Osprine may still refine this</div>
                {chapter.draft.length > 900 ? `…${chapter.draft.slice(-900)}` : chapter.draft}
              </div>
            )
          ) : (
            <details className="osprine-draft">
              <summary>The draft Osprine streamed ({chapter.draft.length} characters)</summary>
              {chapter.draft}
            </details>
          ))}
      </div>
    );
  }
  const failed = chapter.steps.filter((s) => s.status === 'error');
  let steps: ToolStep[] = failed;
  let hidden = 0;
  if (expanded) {
    if (live && !allSteps) {
      const l = liveSteps(chapter.steps);
      steps = l.shown;
      hidden = l.hidden;
    } else steps = chapter.steps;
  }
  return (
    <div className={`chapter chapter--${chapter.source}`}>
      <button
        type="button"
        className="chapter-head"
        disabled={current}
        aria-expanded={expanded}
        onClick={() => setUserOpen(!expanded)}
      >
        <span className="chapter-no">{index + 1}</span>{' '}
        <span className="chapter-label">
          {expanded ? chapter.remarks.join(' ') || chapterLabel(chapter) : chapterLabel(chapter)}
        </span>{' '}
        <span className="chapter-stats">{chapterStats(chapter)}</span>
      </button>
      {hidden > 0 && (
        <button type="button" className="more-steps" onClick={() => setAllSteps(true)}>
          {plural(hidden, 'earlier step')}
        </button>
      )}
      {steps.map((s) => (
        <StepCard key={s.id} c={c} step={s} leg={chapter.source === 'leg'} />
      ))}
    </div>
  );
}

function Work({ c, t, s }: { c: Conversation; t: ShapedTurn; s: Segment }) {
  const query = useFindStore(activeQuery);
  const [userOpen, setUserOpen] = useState<boolean | null>(null);
  const [allChapters, setAllChapters] = useState(false);
  const chapters = s.chapters.filter((ch) => ch.steps.length > 0);
  if (chapters.length === 0) return null;
  const matches =
    query !== '' && chapters.some((ch) => ch.steps.some((st) => holdsMatch(st.title, query)));
  const open = t.live || (userOpen ?? false) || matches;
  const first = t.live && !allChapters ? firstShownChapter(chapters) : 0;
  const current = t.live ? currentChapter(chapters) : -1;
  const onlyOsprine = chapters.every((ch) => ch.source === 'osprine');
  return (
    <div className="turn-work">
      {!onlyOsprine && (
        <button
          type="button"
          className="work-summary"
          aria-expanded={open}
          onClick={() => setUserOpen(!open)}
        >
          {workSummary(t, chapters).join(' · ')}
        </button>
      )}
      {open && first > 0 && (
        <button type="button" className="more-steps" onClick={() => setAllChapters(true)}>
          {plural(first, 'earlier stage')}
        </button>
      )}
      {open || onlyOsprine
        ? chapters
            .slice(first)
            .map((ch, i) => (
              <ChapterView
                key={first + i}
                c={c}
                chapter={ch}
                index={first + i}
                live={t.live}
                current={first + i === current}
                open={!t.live}
              />
            ))
        : chapters
            .flatMap((ch) => ch.steps.filter((st) => st.status === 'error'))
            .map((st) => <StepCard key={st.id} c={c} step={st} leg />)}
    </div>
  );
}

function After({ c, s }: { c: Conversation; s: Segment }) {
  const query = useFindStore(activeQuery);
  const [open, setOpen] = useState(false);
  if (s.after.length === 0) return null;
  const failed = s.after.filter((x) => x.status === 'error');
  const shown = open || s.after.some((x) => holdsMatch(x.title, query)) ? s.after : failed;
  return (
    <div className="turn-after">
      <button
        type="button"
        className="work-summary"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {`Then ${plural(s.after.length, 'step')} on the answer`}
        {failed.length ? ` · ${failed.length} failed` : ''}
      </button>
      {shown.map((x) => (
        <StepCard key={x.id} c={c} step={x} leg />
      ))}
    </div>
  );
}

function Details({ t, opener }: { t: ShapedTurn; opener: FileOpener }) {
  const i = t.route?.input ?? {};
  const rows: [string, string, string?][] = [];
  if (t.route?.result) rows.push(['Why', t.route.result]);
  if (typeof i.roadAtBalanced === 'string')
    rows.push([
      'Balanced',
      i.roadAtBalanced === i.road
        ? 'the same road Balanced would take'
        : `Balanced would take ${i.roadAtBalanced}`,
    ]);
  if (t.since)
    rows.push([
      'Since last spoke',
      t.since.result || t.since.title,
      'What this participant was told it missed while others answered',
    ]);
  if (t.brief) rows.push(['Brief', t.brief.result || t.brief.title]);
  if (t.handoff)
    rows.push([
      'Hand-off',
      `${t.handoff.title}${t.handoff.result ? ` — ${t.handoff.result}` : ''}`,
    ]);
  return (
    <dl className="turn-details">
      {rows.map(([k, v, tip]) => (
        <div key={k} title={tip}>
          <dt>{k}</dt>
          <dd>
            <MarkdownView text={v} opener={opener} />
          </dd>
        </div>
      ))}
    </dl>
  );
}

function AgentTurn({
  c,
  turn,
  live,
  opener,
}: {
  c: Conversation;
  turn: Turn;
  live: boolean;
  opener: FileOpener;
}) {
  const [details, setDetails] = useState(false);
  const name = agentNameOf(c);
  const t = shapeTurn(turn, { agentId: c.agentId, agentName: name, live });
  const route = routeLabel(t.route);
  const hasDetails = !!(t.route?.result || t.since || t.brief || t.handoff);
  const end = live ? null : turnEndText(turn, t);
  const [dismissed, setDismissed] = useState<string[]>([]);
  return (
    <div className="turn turn--agent">
      <div className="turn-head">
        <span className="turn-participant">{t.participant}</span>
        {t.model && <span className="turn-model"> {t.model}</span>}
        {t.via && <span className="turn-via"> via {t.via}</span>}
        {route && (
          <span className="turn-route" title="The road Tolvar chose for this turn">
            {' '}
            {route}
          </span>
        )}
        {live ? (
          <span className="turn-live">
            {' '}
            working <span className="spinner" aria-label="running" />
          </span>
        ) : (
          t.stats.durationMs !== null && (
            <span className="turn-duration" title="How long the turn took">
              {' '}
              {formatDuration(t.stats.durationMs)}
            </span>
          )
        )}
        {hasDetails && (
          <button
            type="button"
            className="turn-details-toggle"
            onClick={() => setDetails(!details)}
          >
            {details ? 'Hide how this turn was routed' : 'How this turn was routed'}
          </button>
        )}
        <CostChips entries={turn.cost} />
      </div>
      {details && <Details t={t} opener={opener} />}
      {t.notices
        .filter((n) => !dismissed.includes(n))
        .map((n) => (
          <div key={n} className="turn-notice">
            <MarkdownView text={n} opener={opener} />
            <button
              type="button"
              data-find-skip
              title="Dismiss"
              onClick={() => setDismissed([...dismissed, n])}
            >
              ×
            </button>
          </div>
        ))}
      {t.segments.map((s, i) => {
        const escalationEnd = escalationEndText(s);
        return (
          <div key={i} className={`turn-segment turn-segment--${s.kind}`}>
            {s.kind === 'correction' && (
              <div className="segment-label">Correction {s.attempt} of 2</div>
            )}
            {s.kind === 'again' && <div className="segment-label">Asked again with the files</div>}
            {s.kind === 'chain' && (
              <div className="segment-label">Handed to Copilot to compute</div>
            )}
            {s.kind === 'escalation' && <div className="segment-label">Escalated to Claude</div>}
            <Work c={c} t={t} s={s} />
            <Answer t={t} s={s} opener={opener} />
            {s.notes.map((n, k) => (
              <MarkdownView key={k} className="turn-note" text={n} opener={opener} />
            ))}
            <After c={c} s={s} />
            {escalationEnd && (
              <div className="turn-end">
                {escalationEnd.text}
                {escalationEnd.error && <div className="turn-end-error">{escalationEnd.error}</div>}
              </div>
            )}
          </div>
        );
      })}
      {t.artifacts.map((a) => (
        <ArtifactCard key={String(a.id)} conversationId={c.id} artifact={a} />
      ))}
      {end && (
        <div className="turn-end">
          {end.text}
          {end.error && <div className="turn-end-error">{end.error}</div>}
        </div>
      )}
    </div>
  );
}

function UserTurn({ turn, opener }: { turn: Turn; opener: FileOpener }) {
  return (
    <div className="turn turn--user" data-user-turn>
      {turn.blocks.map((b, i) =>
        b.kind === 'notice' ? (
          <div key={i} className="turn-notice">
            <MarkdownView text={b.text} opener={opener} />
          </div>
        ) : b.kind === 'text' ? (
          <div key={i} className="turn-user-text">
            {b.text}
          </div>
        ) : null,
      )}
    </div>
  );
}

/** Memoised on the turn record: a streamed delta redraws only the turn it changed. */
export const TurnView = memo(
  function TurnView({
    c,
    turn,
    live,
    opener,
  }: {
    c: Conversation;
    turn: Turn;
    live: boolean;
    opener: FileOpener;
  }) {
    return turn.role === 'user' ? (
      <UserTurn turn={turn} opener={opener} />
    ) : (
      <AgentTurn c={c} turn={turn} live={live} opener={opener} />
    );
  },
  (a, b) =>
    a.turn === b.turn &&
    a.live === b.live &&
    a.opener === b.opener &&
    a.c.agentId === b.c.agentId &&
    a.c.autoApproveCommands === b.c.autoApproveCommands &&
    a.c.allowances === b.c.allowances,
);
