// The find bar over a conversation: every match of the visible text (file references included;
// copy buttons, other controls and the bar itself left out), at most 2000, highlighted where the
// web view can, with a count and stepping.

import { useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { FIND_CAP, findCount, findMatches } from './find';
import { useFindStore } from './findStore';

interface Located {
  node: Text;
  start: number;
  end: number;
}

/** The text nodes of the conversation that find reads, in order. */
function textNodes(root: HTMLElement): Text[] {
  const out: Text[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) =>
      n.parentElement?.closest('[data-find-skip], button:not(.md-file), .find-bar')
        ? NodeFilter.FILTER_REJECT
        : NodeFilter.FILTER_ACCEPT,
  });
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n as Text);
  return out;
}

type HighlightRegistry = { set(name: string, h: unknown): void; delete(name: string): void };
const highlights = (): HighlightRegistry | null =>
  typeof CSS !== 'undefined' && 'highlights' in CSS
    ? (CSS as unknown as { highlights: HighlightRegistry }).highlights
    : null;
const HighlightCtor = (globalThis as { Highlight?: new (...r: Range[]) => unknown }).Highlight;

export function FindBar({ container }: { container: RefObject<HTMLElement | null> }) {
  const { query, setQuery, hide } = useFindStore();
  const [current, setCurrent] = useState(0);
  const [found, setFound] = useState<{ located: Located[]; capped: boolean }>({
    located: [],
    capped: false,
  });
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  // Folded answers open when the query changes, so the search runs after they are drawn.
  useEffect(() => {
    const raf = requestAnimationFrame(() => {
      const root = container.current;
      if (!root) return;
      const nodes = textNodes(root);
      const r = findMatches(
        nodes.map((n) => n.data),
        query,
        FIND_CAP,
      );
      setFound({
        located: r.matches.map((m) => ({ node: nodes[m.text], start: m.start, end: m.end })),
        capped: r.capped,
      });
      setCurrent(0);
    });
    return () => cancelAnimationFrame(raf);
  }, [query, container]);

  const ranges = useMemo(
    () =>
      found.located.map((l) => {
        const r = document.createRange();
        r.setStart(l.node, l.start);
        r.setEnd(l.node, l.end);
        return r;
      }),
    [found],
  );

  useEffect(() => {
    const reg = highlights();
    if (!reg || !HighlightCtor) return;
    reg.set('qor-find', new HighlightCtor(...ranges));
    if (ranges[current]) reg.set('qor-find-current', new HighlightCtor(ranges[current]));
    return () => {
      reg.delete('qor-find');
      reg.delete('qor-find-current');
    };
  }, [ranges, current]);

  useEffect(() => {
    const node = found.located[current]?.node.parentElement;
    node?.scrollIntoView?.({ block: 'center' });
  }, [found, current]);

  const step = (d: 1 | -1) => {
    const n = found.located.length;
    if (n) setCurrent((current + d + n) % n);
  };
  return (
    <div className="find-bar" data-find-skip>
      <input
        ref={field}
        aria-label="Find in this conversation"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            step(e.shiftKey ? -1 : 1);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            hide();
          }
        }}
      />
      <span className="find-count">
        {query ? findCount(current, found.located.length, found.capped) : ''}
      </span>
      <button type="button" title="Previous match (Shift+Enter)" onClick={() => step(-1)}>
        ↑
      </button>
      <button type="button" title="Next match (Enter)" onClick={() => step(1)}>
        ↓
      </button>
      <button type="button" title="Close" onClick={hide}>
        ×
      </button>
    </div>
  );
}
