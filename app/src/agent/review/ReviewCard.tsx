// The review card of one pending edit: its path and counts, the diff unified or side by side
// (side by side only where the card is wide enough), and Apply or Reject.

import { useEffect, useRef, useState } from 'react';
import { openFileInEditor } from '../editorLink';
import { acceptEdit, rejectEdit } from '../sessionEvents';
import type { Conversation, PendingEdit } from '../types';
import { cachedDiff } from './diffCache';
import { DiffView } from './DiffView';

const SPLIT_MIN = 560;
const VIEW_KEY = 'qor.agent.diffview';

function storedView(): 'split' | 'unified' {
  try {
    return window.localStorage.getItem(VIEW_KEY) === 'split' ? 'split' : 'unified';
  } catch {
    return 'unified';
  }
}

function storeView(v: 'split' | 'unified'): void {
  try {
    window.localStorage.setItem(VIEW_KEY, v);
  } catch {
    // Not remembered; the card still switches.
  }
}

function useWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.getBoundingClientRect().width);
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setWidth(el.getBoundingClientRect().width));
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return width;
}

export function ReviewCard({
  c,
  edit,
  expanded,
  onToggle,
}: {
  c: Conversation;
  edit: PendingEdit;
  expanded: boolean;
  onToggle(): void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const width = useWidth(box);
  const [view, setView] = useState(storedView);
  const diff = cachedDiff(`${c.id}:${edit.requestId}`, edit.oldText, edit.newText);
  const fits = width >= SPLIT_MIN;
  const split = view === 'split' && fits;
  const toggle = () => {
    const next = view === 'split' ? 'unified' : 'split';
    storeView(next);
    setView(next);
  };
  return (
    <div className="approval approval-edit review-card" ref={box}>
      <div className="review-head">
        <button type="button" className="review-fold" aria-expanded={expanded} onClick={onToggle}>
          {expanded ? '▾' : '▸'}
        </button>
        <button
          type="button"
          className="review-path"
          title="Open the current file"
          onClick={() => openFileInEditor(edit.path)}
        >
          {edit.path}
        </button>
        {edit.oldText === '' && <span className="review-new">new file</span>}
        <span className="review-added">+{diff.added}</span>
        <span className="review-removed">−{diff.removed}</span>
      </div>
      {edit.reason && <div className="approval-reason">{edit.reason}</div>}
      {expanded && (
        <>
          <div className="review-tools">
            <button
              type="button"
              disabled={!fits && view !== 'split'}
              title={
                fits
                  ? 'Switch between the unified and the side-by-side diff'
                  : 'The panel is too narrow for side by side — widen it to use it'
              }
              onClick={toggle}
            >
              {view === 'split' ? 'side by side' : 'unified'}
            </button>
            {view === 'split' && !fits && (
              <span className="review-note">too narrow for side by side</span>
            )}
            {diff.blunt && (
              <span className="review-note">
                too large to align — shown as a whole-file replacement
              </span>
            )}
          </div>
          <DiffView diff={diff} split={split} />
        </>
      )}
      <EditChoices conversation={c.id} requestId={edit.requestId} />
    </div>
  );
}

/** Every pending edit's card, with the set's head when there are several. */
export function ReviewCards({ c }: { c: Conversation }) {
  const [folded, setFolded] = useState<Set<number>>(new Set());
  const edits = c.pendingEdits;
  if (edits.length === 0) return null;
  const totals = edits.reduce(
    (t, e) => {
      const d = cachedDiff(`${c.id}:${e.requestId}`, e.oldText, e.newText);
      return { added: t.added + d.added, removed: t.removed + d.removed };
    },
    { added: 0, removed: 0 },
  );
  const allOpen = folded.size === 0;
  return (
    <div className="review-set">
      {edits.length > 1 && (
        <div className="review-set-head">
          {edits.length} files in this set <span className="review-added">+{totals.added}</span>{' '}
          <span className="review-removed">−{totals.removed}</span>{' '}
          <button
            type="button"
            onClick={() => setFolded(allOpen ? new Set(edits.map((e) => e.requestId)) : new Set())}
          >
            {allOpen ? 'Collapse all' : 'Expand all'}
          </button>
        </div>
      )}
      {edits.map((e) => (
        <ReviewCard
          key={e.requestId}
          c={c}
          edit={e}
          expanded={!folded.has(e.requestId)}
          onToggle={() => {
            const next = new Set(folded);
            if (next.has(e.requestId)) next.delete(e.requestId);
            else next.add(e.requestId);
            setFolded(next);
          }}
        />
      ))}
    </div>
  );
}

/** The two answers to a pending edit. */
export function EditChoices({
  conversation,
  requestId,
}: {
  conversation: string;
  requestId: number;
}) {
  return (
    <div className="approval-choices">
      <button
        type="button"
        className="primary"
        onClick={() => void acceptEdit(conversation, requestId)}
      >
        Apply
      </button>
      <button type="button" onClick={() => void rejectEdit(conversation, requestId)}>
        Reject
      </button>
    </div>
  );
}
