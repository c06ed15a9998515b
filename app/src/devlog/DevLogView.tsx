// The bottom panel's Dev Log mode: the page's log merged with the desktop program's records.

import { useEffect, useRef, useState } from 'react';
import { useDevLogStore } from '../ipc/devlog';
import './devlog.css';

const CATEGORY_COLOURS: Record<string, string> = {
  workspace: '#e8a04e',
  lsp: '#569cd6',
  dap: '#c586c0',
  pty: '#4ec9b0',
  fs: '#808080',
  vcs: '#d7ba7d',
  editor: '#9cdcfe',
  terminal: '#4ec9b0',
  cmd: '#d7ba7d',
  app: '#cccccc',
};

export function categoryColour(category: string): string {
  return CATEGORY_COLOURS[category] ?? '#888888';
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** Local time as "HH:MM:SS.mmm". */
export function logTime(ts: number): string {
  const d = new Date(ts);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}

export default function DevLogView() {
  const entries = useDevLogStore((s) => s.entries);
  const clear = useDevLogStore((s) => s.clear);
  const [filter, setFilter] = useState<string>('all');
  const listRef = useRef<HTMLDivElement>(null);
  const categories = [...new Set(entries.map((e) => e.category))].sort();
  const shown = filter === 'all' ? entries : entries.filter((e) => e.category === filter);

  // Follows the newest entry's id: once the log is at its cap the count no longer changes while
  // lines keep arriving.
  const newestId = entries.length ? entries[entries.length - 1].id : 0;
  useEffect(() => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, [newestId]);

  return (
    <div className="devlog-view">
      <div className="devlog-toolbar" role="toolbar" aria-label="Dev log filters">
        {['all', ...categories].map((c) => (
          <button
            key={c}
            className={`devlog-filter${filter === c ? ' active' : ''}`}
            aria-pressed={filter === c}
            style={c === 'all' ? undefined : { color: categoryColour(c) }}
            onClick={() => setFilter(c)}
          >
            {c}
          </button>
        ))}
        <span className="devlog-spacer" />
        <button className="devlog-clear" title="Clear log" onClick={clear}>
          Clear
        </button>
      </div>
      <div className="devlog-list" ref={listRef} data-testid="devlog-list">
        {shown.length === 0 ? (
          <div className="panel-empty">No log entries yet.</div>
        ) : (
          shown.map((e) => (
            <div key={e.id} className={`devlog-row devlog-level-${e.level}`}>
              <span className="devlog-time">{logTime(e.ts)}</span>
              <span className="devlog-cat" style={{ color: categoryColour(e.category) }}>
                {e.category}
              </span>
              <span className="devlog-msg">{e.message}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
