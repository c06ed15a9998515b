// The Settings overlay: a vertical list of eight sections, every control saved at once.

import { useEffect, useRef, useState, type ComponentType, type KeyboardEvent } from 'react';
import { useSettingsStore } from './settingsStore';
import { DialogFrame } from '../workbench/DialogFrame';
import EditorSection from './sections/EditorSection';
import FilesSection from './sections/FilesSection';
import TerminalSection from './sections/TerminalSection';
import AgentsSection from './sections/AgentsSection';
import GuardrailsSection from './sections/GuardrailsSection';
import ProvidersSection from './sections/ProvidersSection';
import CompanionSection from './sections/CompanionSection';
import CopilotSection from './sections/CopilotSection';
import './settings.css';

export type SectionKey =
  | 'editor'
  | 'files'
  | 'terminal'
  | 'agents'
  | 'guardrails'
  | 'providers'
  | 'companion'
  | 'copilot';

export const SECTIONS: readonly { key: SectionKey; label: string; view: ComponentType }[] = [
  { key: 'editor', label: 'Editor', view: EditorSection },
  { key: 'files', label: 'Files & Saving', view: FilesSection },
  { key: 'terminal', label: 'Terminal', view: TerminalSection },
  { key: 'agents', label: 'Agents', view: AgentsSection },
  { key: 'guardrails', label: 'Guardrails', view: GuardrailsSection },
  { key: 'providers', label: 'Providers & Keys', view: ProvidersSection },
  { key: 'companion', label: 'Phone Companion', view: CompanionSection },
  { key: 'copilot', label: 'Copilot', view: CopilotSection },
];

const FOCUS_SECTIONS: Record<string, SectionKey> = {
  'setting-osprine-key': 'providers',
  'setting-anthropic-key': 'providers',
  'setting-claude-reliance': 'agents',
  'setting-pre-prompt': 'agents',
  'setting-pre-prompt-project': 'agents',
  'setting-project-memory': 'agents',
  'companion-settings': 'companion',
  'connected-apps': 'companion',
};

/** The section a focus request names, if any. */
export function sectionForFocus(focusId: string | null): SectionKey | null {
  if (!focusId) return null;
  if (focusId.startsWith('settings-tab-')) {
    const key = focusId.slice('settings-tab-'.length);
    return SECTIONS.some((s) => s.key === key) ? (key as SectionKey) : null;
  }
  return FOCUS_SECTIONS[focusId] ?? null;
}

// The section shown last, for the next opening while the page lives.
let remembered: SectionKey = 'editor';

export function resetRememberedSectionForTests(): void {
  remembered = 'editor';
}

export default function SettingsOverlay() {
  const close = useSettingsStore((s) => s.closePanel);
  const focusId = useSettingsStore((s) => s.panelFocus);
  const [section, setSection] = useState<SectionKey>(() => sectionForFocus(focusId) ?? remembered);
  const tabsRef = useRef<HTMLDivElement>(null);

  const choose = (key: SectionKey) => {
    remembered = key;
    setSection(key);
  };

  useEffect(() => {
    void useSettingsStore.getState().load();
  }, []);

  useEffect(() => {
    const key = sectionForFocus(focusId);
    if (!key || !focusId) return;
    choose(key);
    const frame = requestAnimationFrame(() => {
      const el = document.getElementById(focusId);
      if (!el) return;
      if (!focusId.startsWith('settings-tab-')) el.scrollIntoView?.({ block: 'center' });
      el.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [focusId]);

  const onTabKey = (e: KeyboardEvent) => {
    const i = SECTIONS.findIndex((s) => s.key === section);
    const n = SECTIONS.length;
    const next =
      e.key === 'ArrowDown'
        ? (i + 1) % n
        : e.key === 'ArrowUp'
          ? (i - 1 + n) % n
          : e.key === 'Home'
            ? 0
            : e.key === 'End'
              ? n - 1
              : -1;
    if (next < 0) return;
    e.preventDefault();
    choose(SECTIONS[next].key);
    tabsRef.current?.querySelector<HTMLElement>(`#settings-tab-${SECTIONS[next].key}`)?.focus();
  };

  const current = SECTIONS.find((s) => s.key === section)!;
  const View = current.view;
  return (
    <DialogFrame className="settings-panel" label="Settings" onClose={close}>
      <div className="overlay-header">
        <h2>Settings</h2>
        <button
          className="menu-icon"
          aria-label="Close settings"
          title="Close settings"
          onClick={close}
        >
          ×
        </button>
      </div>
      <div className="settings-body">
        <div
          className="settings-tabs"
          role="tablist"
          aria-orientation="vertical"
          ref={tabsRef}
          onKeyDown={onTabKey}
        >
          {SECTIONS.map((s) => (
            <button
              key={s.key}
              id={`settings-tab-${s.key}`}
              role="tab"
              aria-selected={s.key === section}
              aria-controls="settings-section"
              tabIndex={s.key === section ? 0 : -1}
              className={`settings-tab${s.key === section ? ' active' : ''}`}
              onClick={() => choose(s.key)}
            >
              {s.label}
            </button>
          ))}
        </div>
        <div
          className="settings-content"
          id="settings-section"
          role="tabpanel"
          aria-labelledby={`settings-tab-${section}`}
        >
          <h3>{current.label}</h3>
          <View />
        </div>
      </div>
    </DialogFrame>
  );
}
