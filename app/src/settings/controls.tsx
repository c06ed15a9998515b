// The settings view's controls. Each is bound to one key and saves the whole record at once; a
// failed write is not shown (the value stays on screen until the next read).

import { useId, type ReactNode } from 'react';
import { useSettingsStore } from './settingsStore';
import type { Settings } from './settingsRecord';

export function saveSetting(patch: Partial<Settings>): void {
  useSettingsStore
    .getState()
    .save(patch)
    .catch(() => undefined);
}

export function useSetting<K extends keyof Settings>(key: K): Settings[K] {
  return useSettingsStore((s) => s.settings[key]);
}

export function Hint({ children }: { children: ReactNode }) {
  return <div className="settings-hint">{children}</div>;
}

export function Toggle({
  label,
  checked,
  onChange,
  disabled,
  hint,
  id,
}: {
  label: string;
  checked: boolean;
  onChange(value: boolean): void;
  disabled?: boolean;
  hint?: ReactNode;
  id?: string;
}) {
  return (
    <div className="settings-row settings-toggle">
      <label>
        <input
          id={id}
          type="checkbox"
          checked={checked}
          disabled={disabled}
          onChange={(e) => onChange(e.target.checked)}
        />
        {label}
      </label>
      {hint && <Hint>{hint}</Hint>}
    </div>
  );
}

/** A toggle for a boolean key; `absent` is what a missing value counts as. */
export function SettingToggle({
  setting,
  label,
  hint,
  absent = false,
}: {
  setting: keyof Settings;
  label: string;
  hint?: ReactNode;
  absent?: boolean;
}) {
  const value = useSetting(setting);
  const checked = typeof value === 'boolean' ? value : absent;
  return (
    <Toggle
      label={label}
      checked={checked}
      hint={hint}
      onChange={(v) => saveSetting({ [setting]: v } as Partial<Settings>)}
    />
  );
}

export function Field({
  label,
  children,
  hint,
  id: given,
}: {
  label: string;
  children: (id: string) => ReactNode;
  hint?: ReactNode;
  /** The control's element id when it has a fixed one. */
  id?: string;
}) {
  const generated = useId();
  const id = given ?? generated;
  return (
    <div className="settings-row">
      <label className="settings-label" htmlFor={id}>
        {label}
      </label>
      {children(id)}
      {hint && <Hint>{hint}</Hint>}
    </div>
  );
}

/** A text or password field saved on every change. */
export function TextSetting({
  setting,
  label,
  placeholder,
  password,
  hint,
  elementId,
}: {
  setting: keyof Settings;
  label: string;
  placeholder?: string;
  password?: boolean;
  hint?: ReactNode;
  elementId?: string;
}) {
  const value = useSetting(setting);
  return (
    <Field label={label} hint={hint} id={elementId}>
      {(id) => (
        <input
          id={id}
          className="settings-input"
          type={password ? 'password' : 'text'}
          autoComplete="off"
          spellCheck={false}
          placeholder={placeholder}
          value={typeof value === 'string' ? value : ''}
          onChange={(e) => saveSetting({ [setting]: e.target.value } as Partial<Settings>)}
        />
      )}
    </Field>
  );
}

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}
