// The command palette: type to filter the named commands, or ":N" to jump to line N.

import { useEffect, useMemo, useRef, useState } from 'react';
import { logEvent } from '../ipc/devlog';
import { useEditorStore } from '../stores/editorStore';
import { usePaletteStore } from './paletteStore';
import { paletteCommands, readQuery, type PaletteCommand } from './commands';
import './palette.css';

interface Entry {
  key: string;
  label: string;
  shortcut?: string;
  run(): void;
}

function commandEntry(c: PaletteCommand): Entry {
  return {
    key: c.id,
    label: c.label,
    shortcut: c.shortcut,
    run: () => {
      logEvent('cmd', 'info', `Command: ${c.label}`);
      void c.action();
    },
  };
}

function lineEntry(line: number): Entry {
  return {
    key: `line.${line}`,
    label: `Go to Line ${line}`,
    run: () => {
      logEvent('cmd', 'info', `Go to line ${line}`);
      useEditorStore.getState().goToLine(line);
    },
  };
}

export default function CommandPalette() {
  const close = usePaletteStore((s) => s.closePalette);
  const [text, setText] = useState('');
  const [highlight, setHighlight] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  // The list is read once per opening: scratch buffers closed meanwhile show on the next open.
  const commands = useMemo(() => paletteCommands(), []);
  const query = readQuery(text, commands);
  const entries: Entry[] =
    query.kind === 'line'
      ? [lineEntry(query.line)]
      : query.kind === 'commands'
        ? query.commands.map(commandEntry)
        : [];
  const current = Math.min(highlight, Math.max(0, entries.length - 1));

  useEffect(() => inputRef.current?.focus(), []);
  useEffect(() => {
    listRef.current
      ?.querySelector<HTMLElement>(`[data-index="${current}"]`)
      ?.scrollIntoView?.({ block: 'nearest' });
  }, [current]);

  const run = (entry: Entry | undefined) => {
    if (!entry) return;
    close();
    entry.run();
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHighlight(Math.min(current + 1, entries.length - 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight(Math.max(current - 1, 0));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      run(entries[current]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  };

  return (
    <div className="overlay-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="palette" role="dialog" aria-modal="true" aria-label="Command Palette">
        <input
          ref={inputRef}
          className="palette-input"
          aria-label="Command"
          placeholder="Type a command… or :42 to go to line"
          value={text}
          role="combobox"
          aria-expanded="true"
          aria-controls="palette-list"
          aria-activedescendant={entries.length ? `palette-option-${current}` : undefined}
          onChange={(e) => {
            setText(e.target.value);
            setHighlight(0);
          }}
          onKeyDown={onKeyDown}
        />
        {query.kind === 'lineHint' ? (
          <div className="palette-hint">
            Type <code>:N</code> to jump to line N
          </div>
        ) : entries.length === 0 ? (
          <div className="palette-hint">No commands match</div>
        ) : (
          <div
            className="palette-list"
            id="palette-list"
            role="listbox"
            aria-label="Commands"
            ref={listRef}
          >
            {entries.map((entry, i) => (
              <div
                key={entry.key}
                id={`palette-option-${i}`}
                data-index={i}
                role="option"
                aria-selected={i === current}
                className={`palette-item${i === current ? ' active' : ''}`}
                onMouseEnter={() => setHighlight(i)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => run(entry)}
              >
                <span className="palette-label">{entry.label}</span>
                {entry.shortcut && <kbd className="palette-shortcut">{entry.shortcut}</kbd>}
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
