// The Guardrails button under the composer and its popover of the conversation's seven
// guardrails, placed above the button and kept inside the window.

import { useLayoutEffect, useRef, useState } from 'react';
import { GUARDRAIL_ROWS, guardrailsOff, sameGuardrails } from '../../settings/guardrailTable';
import { readGuardrails } from '../../settings/settingsRecord';
import { useSettingsStore } from '../../settings/settingsStore';
import { usePopover } from '../../workbench/usePopover';
import { setGuardrails } from '../sessions';
import type { Conversation } from '../types';

const WIDTH = 360;

/** Where the popover goes: its left edge within 8 px and the window less 368 px, its height capped. */
export function popoverPlace(button: { left: number; top: number }, windowWidth: number) {
  return {
    left: Math.max(8, Math.min(button.left, windowWidth - (WIDTH + 8))),
    maxHeight: Math.max(160, button.top - 16),
  };
}

export function GuardrailsButton({ c }: { c: Conversation }) {
  const { open, setOpen, ref } = usePopover<HTMLDivElement>();
  const button = useRef<HTMLButtonElement>(null);
  const [place, setPlace] = useState({ left: 8, maxHeight: 400 });
  const defaults = readGuardrails(useSettingsStore((s) => s.settings.agentGuardrails));
  const off = guardrailsOff(c.guardrails).length;
  useLayoutEffect(() => {
    if (!open || !button.current) return;
    const r = button.current.getBoundingClientRect();
    setPlace(popoverPlace(r, window.innerWidth));
  }, [open]);
  return (
    <div className="guardrails" ref={ref}>
      <button
        ref={button}
        type="button"
        title="This conversation's guardrails"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {off ? `Guardrails · ${off}` : 'Guardrails'}
      </button>
      {open && (
        <div
          className="guardrails-popover"
          role="dialog"
          aria-label="Guardrails for this conversation"
          style={{
            position: 'fixed',
            left: place.left,
            bottom: 48,
            maxHeight: place.maxHeight,
            width: WIDTH,
          }}
        >
          <div className="popover-title">Guardrails for this conversation</div>
          {GUARDRAIL_ROWS.map((row) => (
            <label key={row.key} className="guardrail-row" title={row.hint}>
              <input
                type="checkbox"
                checked={c.guardrails[row.key]}
                onChange={(e) =>
                  setGuardrails(c.id, { ...c.guardrails, [row.key]: e.target.checked })
                }
              />{' '}
              {row.label}
            </label>
          ))}
          {!sameGuardrails(c.guardrails, defaults) && (
            <button type="button" onClick={() => setGuardrails(c.id, defaults)}>
              Reset to default
            </button>
          )}
          <button
            type="button"
            className="link"
            onClick={() => {
              setOpen(false);
              useSettingsStore.getState().openPanel('setting-guardrails');
            }}
          >
            Change the default in Settings
          </button>
        </div>
      )}
    </div>
  );
}

/** The commands toggle's label and tooltip. */
export function commandsToggle(c: Conversation): { label: string; title: string } {
  const asked = GUARDRAIL_ROWS.filter((r) => r.group === 'commands' && c.guardrails[r.key]);
  if (asked.length === 0)
    return {
      label: 'auto-run commands',
      title: 'Run every command without asking. No command guardrail is on in this conversation.',
    };
  return {
    label: `auto-run commands · ${asked.length} still asked`,
    title: `Run commands without asking, except these, which are asked every time while their guardrail is on: ${asked.map((r) => r.short).join(', ')}. Turn them off under Guardrails, for this conversation or in Settings.`,
  };
}
