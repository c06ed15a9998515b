import { useEffect, useState } from 'react';
import { app, search } from '../ipc/commands';
import { logFailure } from '../ipc/devlog';
import { inAgentFocus, useAgentLayoutStore } from '../stores/agentStore';
import { activeTab, useEditorStore } from '../stores/editorStore';
import { baseName, useWorkspaceStore } from '../stores/workspaceStore';
import { useViewStore } from '../stores/viewStore';
import { useSettingsStore } from '../settings/settingsStore';
import { languageName } from './language';
import { Slot } from './slots';
import { usePopover } from './usePopover';

const INDEX_POLL_MS = 400;

/** "⟳ Indexing 1,234…" while the file index builds for the open folder; hidden on failure. */
function IndexingNote({ root }: { root: string | null }) {
  const [count, setCount] = useState<number | null>(null);
  useEffect(() => {
    setCount(null);
    if (!root) return;
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = () =>
      search.indexStatus().then(
        (status) => {
          if (!alive) return;
          if (status?.indexing) {
            setCount(status.count ?? 0);
            timer = setTimeout(ask, INDEX_POLL_MS);
          } else {
            setCount(null);
          }
        },
        () => alive && setCount(null),
      );
    ask();
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [root]);
  if (count === null) return null;
  return (
    <span className="status-item" title="Building the file index for Ctrl+P">
      ⟳ Indexing{count > 0 ? ` ${count.toLocaleString('en-US')}` : ''}…
    </span>
  );
}

function IndentationItem() {
  const { insertSpaces, tabSize } = useSettingsStore((s) => s.settings);
  const save = useSettingsStore((s) => s.save);
  const openPanel = useSettingsStore((s) => s.openPanel);
  const { open, setOpen, ref } = usePopover<HTMLSpanElement>();
  const choose = (patch: { insertSpaces?: boolean; tabSize?: number }) => {
    save(patch).catch(logFailure('settings', 'save the setting'));
  };
  return (
    <span className="status-popover-anchor" ref={ref}>
      <button
        className="status-item"
        onClick={() => setOpen(!open)}
        aria-haspopup="menu"
        aria-expanded={open}
      >
        {insertSpaces ? 'Spaces: ' : 'Tab: '}
        {tabSize}
      </button>
      {open && (
        <div className="menu status-menu" role="menu">
          <div className="menu-heading">Indent using</div>
          <button
            role="menuitemradio"
            aria-checked={insertSpaces}
            onClick={() => choose({ insertSpaces: true })}
          >
            Spaces
          </button>
          <button
            role="menuitemradio"
            aria-checked={!insertSpaces}
            onClick={() => choose({ insertSpaces: false })}
          >
            Tab character
          </button>
          <div className="menu-heading">{insertSpaces ? 'Spaces per indent' : 'Tab width'}</div>
          {[2, 4, 8].map((n) => (
            <button
              key={n}
              role="menuitemradio"
              aria-checked={tabSize === n}
              onClick={() => choose({ tabSize: n })}
            >
              {n}
            </button>
          ))}
          <button
            role="menuitem"
            onClick={() => {
              setOpen(false);
              openPanel('settings-tab-editor');
            }}
          >
            More settings…
          </button>
        </div>
      )}
    </span>
  );
}

function CursorItem() {
  const cursor = useEditorStore((s) => s.cursor);
  const goToLine = useEditorStore((s) => s.goToLine);
  const { open, setOpen, ref } = usePopover<HTMLSpanElement>();
  const [value, setValue] = useState('');
  return (
    <span className="status-popover-anchor" ref={ref}>
      <button
        className="status-item"
        title="Go to line"
        onClick={() => {
          setValue(String(cursor.line));
          setOpen(!open);
        }}
      >
        Ln {cursor.line}, Col {cursor.column}
      </button>
      {open && (
        <form
          className="menu status-menu go-to-line"
          onSubmit={(e) => {
            e.preventDefault();
            const line = Number.parseInt(value, 10);
            if (line > 0) {
              goToLine(line);
              setOpen(false);
            }
          }}
        >
          <label>
            Go to line
            <input
              autoFocus
              inputMode="numeric"
              value={value}
              onChange={(e) => setValue(e.target.value.replace(/[^0-9]/g, ''))}
            />
          </label>
        </form>
      )}
    </span>
  );
}

export function StatusBar() {
  const { root, loading } = useWorkspaceStore();
  const agent = useAgentLayoutStore();
  const tab = useEditorStore(activeTab);
  const openAbout = useViewStore((s) => s.openAbout);
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    app.buildInfo().then(
      (info) => setVersion(typeof info?.version === 'string' ? info.version : null),
      () => undefined,
    );
  }, []);

  const workspaceLabel = loading ? 'Opening…' : root ? `⌂ ${baseName(root)}` : 'No workspace';
  const language = tab ? languageName(tab.scratch ? (tab.name ?? '') : tab.path) : null;

  return (
    <footer className="status-bar">
      <span className="status-item status-workspace" title={root ?? undefined}>
        {workspaceLabel}
      </span>
      <Slot name="statusBranch" />
      <span className="status-spacer" />
      <Slot name="mirrorBadge" />
      <Slot name="costBadge" />
      {root && !inAgentFocus(agent) && (
        <button
          className="status-item"
          title="Agent mode: the conversation and a stage of what the agent does"
          onClick={agent.enterFocusMode}
        >
          ◧ Agent mode
        </button>
      )}
      <IndexingNote root={root} />
      <Slot name="problemCounts" />
      {tab && <CursorItem />}
      <IndentationItem />
      {language && <span className="status-item">{language}</span>}
      <Slot name="lspStatus" />
      {version && (
        <button className="status-item" onClick={openAbout} title="About">
          v{version}
        </button>
      )}
    </footer>
  );
}
