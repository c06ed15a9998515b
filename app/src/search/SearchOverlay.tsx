// Going to a file by name and searching file contents, in one overlay with two tabs.

import { useEffect, useRef } from 'react';
import { baseName, parentPath } from '../paths';
import { useViewStore, type SearchMode } from '../stores/viewStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { groupMatches, openResult, relativeToRoot, useSearchStore } from './searchStore';
import './search.css';

const FOCUS_DELAY_MS = 50;

export default function SearchOverlay() {
  const mode = useViewStore((s) => s.searchMode);
  const root = useWorkspaceStore((s) => s.root);
  const { query, fileResults, contentResults, searching, readyToOpen } = useSearchStore();
  const inputRef = useRef<HTMLInputElement>(null);

  // The previous query comes back selected: typing replaces it, an arrow key keeps it.
  useEffect(() => {
    const timer = setTimeout(() => {
      inputRef.current?.focus();
      inputRef.current?.select();
    }, FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [mode]);

  useEffect(() => {
    if (readyToOpen && root) openResult(`${root}/${readyToOpen}`);
  }, [readyToOpen, root]);

  useEffect(() => {
    useSearchStore.getState().scheduleSearch();
  }, [query, mode, root]);

  const close = () => useSearchStore.getState().closePanel();
  const switchTo = (next: SearchMode) => next !== mode && useSearchStore.getState().setMode(next);

  return (
    <div
      className="overlay-backdrop search-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && close()}
    >
      <div
        className="dialog search-overlay"
        role="dialog"
        aria-modal="true"
        aria-label={mode === 'files' ? 'Go to file' : 'Search'}
      >
        <div className="search-tabs" role="tablist">
          {(['files', 'content'] as const).map((m) => (
            <button
              key={m}
              role="tab"
              aria-selected={mode === m}
              className={`search-tab${mode === m ? ' search-tab--active' : ''}`}
              onClick={() => switchTo(m)}
            >
              {m === 'files' ? 'Files' : 'Search'}
            </button>
          ))}
          <span className="search-spacer" />
          {searching && <span className="search-spinner" role="status" aria-label="Searching" />}
          <button className="menu-icon" aria-label="Close search" onClick={close}>
            ×
          </button>
        </div>
        <input
          ref={inputRef}
          className="search-input"
          value={query}
          placeholder={mode === 'files' ? 'Go to file…' : 'Search in workspace…'}
          aria-label={mode === 'files' ? 'Go to file' : 'Search in workspace'}
          onChange={(e) => useSearchStore.getState().setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.stopPropagation();
              close();
            } else if (e.key === 'Enter' && mode === 'files' && root) {
              const first = useSearchStore.getState().acceptFirstFile();
              if (first) openResult(`${root}/${first}`);
            }
          }}
        />
        <div className="search-results">
          {mode === 'files' ? (
            fileResults.length > 0 ? (
              fileResults.map((rel) => (
                <button
                  key={rel}
                  className="search-file"
                  onClick={() => root && openResult(`${root}/${rel}`)}
                >
                  <span className="search-file-name">{baseName(rel)}</span>
                  <span className="search-file-dir">{parentPath(rel)}</span>
                </button>
              ))
            ) : (
              <div className="search-empty">
                {query ? `No files match "${query}"` : 'Type to filter files'}
              </div>
            )
          ) : contentResults.length > 0 ? (
            groupMatches(contentResults).map((group) => (
              <div key={group.path} className="search-group">
                <button className="search-group-header" onClick={() => openResult(group.path)}>
                  <span className="search-file-name">{baseName(group.path)}</span>
                  <span className="search-file-dir">{relativeToRoot(group.path, root)}</span>
                  <span className="search-count">{group.matches.length}</span>
                </button>
                {group.matches.map((m, i) => (
                  <button
                    key={`${m.line}:${m.column}:${i}`}
                    className="search-match"
                    onClick={() => openResult(group.path, m.line)}
                  >
                    <span className="search-line">{m.line}</span>
                    <span className="search-text">{m.text.trim()}</span>
                  </button>
                ))}
              </div>
            ))
          ) : (
            <div className="search-empty">
              {query && !searching
                ? `No results for "${query}"`
                : query
                  ? ''
                  : 'Type to search file contents'}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
