import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import SettingsOverlay, {
  resetRememberedSectionForTests,
  sectionForFocus,
} from './SettingsOverlay';
import { useSettingsStore } from './settingsStore';
import { FALLBACK_SETTINGS, type Settings } from './settingsRecord';
import { resetClaudeCatalogForTests } from './claudeCatalog';
import { flush, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';

let fake: FakeBridge;
let stored: Settings;

beforeEach(() => {
  stored = { ...FALLBACK_SETTINGS, companionEnabled: false } as Settings;
  fake = installFakeBridge({
    settings_get: () => ({ ...stored }),
    settings_set: ({ settings }) => {
      stored = settings as Settings;
      return null;
    },
    pty_default_shell: () =>
      stored.shell
        ? { path: stored.shell, source: 'override' }
        : { path: '/bin/bash', source: 'os' },
    claude_catalog: () => {
      throw 'The command `claude_catalog` is not available yet.';
    },
  });
});

afterEach(() => {
  resetStores();
  resetRememberedSectionForTests();
  resetClaudeCatalogForTests();
});

async function openSettings(focusId: string | null = null) {
  useSettingsStore.getState().openPanel(focusId);
  const view = render(<SettingsOverlay />);
  await act(() => flush(20));
  return view;
}

const writes = () => fake.calls.filter((c) => c.cmd === 'settings_set').length;

describe('settings overlay', () => {
  it('lists the eight sections and moves between them with the arrow keys', async () => {
    await openSettings();
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => [t.id, t.textContent])).toEqual([
      ['settings-tab-editor', 'Editor'],
      ['settings-tab-files', 'Files & Saving'],
      ['settings-tab-terminal', 'Terminal'],
      ['settings-tab-agents', 'Agents'],
      ['settings-tab-guardrails', 'Guardrails'],
      ['settings-tab-providers', 'Providers & Keys'],
      ['settings-tab-companion', 'Phone Companion'],
      ['settings-tab-copilot', 'Copilot'],
    ]);
    fireEvent.keyDown(tabs[0], { key: 'ArrowUp' });
    expect(document.activeElement?.id).toBe('settings-tab-copilot');
    fireEvent.keyDown(tabs[7], { key: 'ArrowDown' });
    fireEvent.keyDown(tabs[0], { key: 'End' });
    expect(screen.getByRole('heading', { level: 3, name: 'Copilot' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close settings' }));
    expect(useSettingsStore.getState().panelOpen).toBe(false);
  });

  it.each([
    ['settings-tab-guardrails', 'guardrails'],
    ['setting-osprine-key', 'providers'],
    ['setting-claude-reliance', 'agents'],
    ['setting-pre-prompt-project', 'agents'],
    ['connected-apps', 'companion'],
    ['somewhere-else', null],
  ])('the focus id %s selects %s', (id, section) => {
    expect(sectionForFocus(id)).toBe(section);
  });

  it('focuses a named field and shows its section again on the next plain open', async () => {
    const spy = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
      cb(0);
      return 0;
    });
    const first = await openSettings('setting-anthropic-key');
    expect(screen.getByRole('heading', { level: 3, name: 'Providers & Keys' })).toBeTruthy();
    expect(document.activeElement?.id).toBe('setting-anthropic-key');
    first.unmount();
    useSettingsStore.getState().closePanel();
    await openSettings();
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Providers & Keys');
    spy.mockRestore();
  });

  it('saves a font size only inside 8 to 32', async () => {
    await openSettings();
    const field = screen.getByLabelText('Font Size');
    const before = writes();
    fireEvent.change(field, { target: { value: '40' } });
    await act(() => flush(20));
    expect(writes()).toBe(before);
    fireEvent.change(field, { target: { value: '16' } });
    await act(() => flush(20));
    expect(stored.fontSize).toBe(16);
    fireEvent.click(screen.getByRole('button', { name: 'Tab (\\t)' }));
    await act(() => flush(20));
    expect(stored.insertSpaces).toBe(false);
    expect(
      screen.getByText(/Tab inserts a real tab character, displayed 4 columns wide/),
    ).toBeTruthy();
    expect(screen.getByLabelText('Tab Width')).toBeTruthy();
  });

  it('turning one guardrail off writes all seven keys', async () => {
    await openSettings('settings-tab-guardrails');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Commands that open a database' }));
    await act(() => flush(20));
    expect(stored.agentGuardrails).toEqual({
      containWorkspace: true,
      refuseSecrets: true,
      askRemote: true,
      askContainer: true,
      askDatabase: false,
      askCredential: true,
      askDestructive: true,
    });
    // Keys the page does not know travel untouched.
    expect(stored.companionEnabled).toBe(false);
  });

  it('an emptied shell override saves null and reads the shell in use again', async () => {
    stored.shell = '/bin/zsh';
    await openSettings('settings-tab-terminal');
    expect(screen.getByTestId('shell-in-use').textContent).toBe(
      'In use now: /bin/zsh (your override).',
    );
    const asked = () => fake.names().filter((n) => n === 'pty_default_shell').length;
    const before = asked();
    fireEvent.change(screen.getByLabelText('Shell Override'), { target: { value: '' } });
    await act(() => flush(30));
    expect(stored.shell).toBeNull();
    expect(asked()).toBe(before + 1);
    expect(screen.getByTestId('shell-in-use').textContent).toBe(
      'In use now: /bin/bash (the OS shell — no qxs was found on this install).',
    );
  });

  it('offers only the Claude Code default while the model list cannot be read', async () => {
    await openSettings('settings-tab-agents');
    const model = screen.getByLabelText('Default model') as HTMLSelectElement;
    expect([...model.options].map((o) => o.textContent)).toEqual([
      "Claude Code default — Claude Code's own /model setting",
    ]);
    expect(
      screen.getByText(
        /No model list from Claude Code \(The command `claude_catalog` is not available yet\.\)/,
      ),
    ).toBeTruthy();
    const reliance = screen.getByLabelText('How much to lean on Claude');
    expect(reliance.id).toBe('setting-claude-reliance');
    fireEvent.change(reliance, { target: { value: '4' } });
    await act(() => flush(20));
    expect(stored.claudeReliance).toBe(4);
    expect(screen.getByText('Claude', { selector: 'b' })).toBeTruthy();
  });
});
