import { useState } from 'react';
import { Field, Hint, SettingToggle, saveSetting, useSetting } from '../controls';

/** A number field that saves only whole values inside its range; others stay on screen unsaved. */
function RangeNumber({
  label,
  value,
  min,
  max,
  onSave,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  onSave(n: number): void;
}) {
  const [text, setText] = useState<string | null>(null);
  return (
    <Field label={label}>
      {(id) => (
        <input
          id={id}
          className="settings-input settings-number"
          type="number"
          min={min}
          max={max}
          value={text ?? String(value)}
          onChange={(e) => {
            setText(e.target.value);
            const n = Number(e.target.value);
            if (e.target.value.trim() !== '' && Number.isInteger(n) && n >= min && n <= max)
              onSave(n);
          }}
          onBlur={() => setText(null)}
        />
      )}
    </Field>
  );
}

export function tabHint(insertSpaces: boolean, n: number): string {
  return insertSpaces
    ? `Tab inserts ${n} space${n === 1 ? '' : 's'}; Shift+Tab removes one level.`
    : `Tab inserts a real tab character, displayed ${n} columns wide; Shift+Tab removes one level.`;
}

export default function EditorSection() {
  const theme = useSetting('theme');
  const fontSize = useSetting('fontSize');
  const insertSpaces = useSetting('insertSpaces');
  const tabSize = useSetting('tabSize');
  const fontFamily = useSetting('fontFamily');
  return (
    <>
      <div className="settings-row">
        <div className="settings-label" id="setting-theme-label">
          Theme
        </div>
        <div className="settings-choices" role="group" aria-labelledby="setting-theme-label">
          {(
            [
              ['Dark', 'dark'],
              ['Light', 'light'],
              ['System', 'system'],
            ] as const
          ).map(([label, value]) => (
            <button
              key={value}
              aria-pressed={theme === value}
              className={theme === value ? 'active' : ''}
              onClick={() => saveSetting({ theme: value })}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      <RangeNumber
        label="Font Size"
        value={fontSize}
        min={8}
        max={32}
        onSave={(n) => saveSetting({ fontSize: n })}
      />
      <div className="settings-row">
        <div className="settings-label" id="setting-indent-label">
          Indent Using
        </div>
        <div className="settings-choices" role="group" aria-labelledby="setting-indent-label">
          <button aria-pressed={insertSpaces} onClick={() => saveSetting({ insertSpaces: true })}>
            Spaces
          </button>
          <button aria-pressed={!insertSpaces} onClick={() => saveSetting({ insertSpaces: false })}>
            Tab (\t)
          </button>
        </div>
      </div>
      <RangeNumber
        label={insertSpaces ? 'Spaces Per Indent' : 'Tab Width'}
        value={tabSize}
        min={1}
        max={8}
        onSave={(n) => saveSetting({ tabSize: n })}
      />
      <Hint>{tabHint(insertSpaces, tabSize)}</Hint>
      <Field label="Font Family">
        {(id) => (
          <input
            id={id}
            className="settings-input"
            value={fontFamily}
            spellCheck={false}
            onChange={(e) => saveSetting({ fontFamily: e.target.value })}
          />
        )}
      </Field>
      <SettingToggle setting="wordWrap" label="Word Wrap" />
      <SettingToggle setting="renderWhitespace" label="Render Whitespace" />
      <SettingToggle
        setting="closeEmptySplit"
        label="Close a split pane with its last tab"
        hint="Off, an emptied pane stays where it is until you close it (its ✕, or right-click)."
      />
    </>
  );
}
