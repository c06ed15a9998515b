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

type Control = 'button' | 'checkbox' | 'field';
interface ControlCase {
  section: string;
  control: Control;
  name: string;
  /** The text typed or the option chosen (fields and selects). */
  input?: string;
  /** Changes to the stored record before the overlay opens; undefined removes the key. */
  stored?: Record<string, unknown>;
  /** What the field shows before it is touched. */
  shown?: string;
  /** The key and value written, or null when nothing may be written. */
  writes: [string, unknown] | null;
}

// Each control by its accessible name: the key and value the whole-record write carries. A toggle
// clicked from its stored (or absent) state shows what that state was read as.
const CONTROLS: ControlCase[] = [
  { section: 'editor', control: 'button', name: 'Dark', writes: ['theme', 'dark'] },
  { section: 'editor', control: 'button', name: 'Light', writes: ['theme', 'light'] },
  {
    section: 'editor',
    control: 'button',
    name: 'System',
    stored: { theme: 'dark' },
    writes: ['theme', 'system'],
  },
  {
    section: 'editor',
    control: 'button',
    name: 'Spaces',
    stored: { insertSpaces: false },
    writes: ['insertSpaces', true],
  },
  {
    section: 'editor',
    control: 'field',
    name: 'Spaces Per Indent',
    input: '8',
    shown: '4',
    writes: ['tabSize', 8],
  },
  { section: 'editor', control: 'field', name: 'Spaces Per Indent', input: '9', writes: null },
  { section: 'editor', control: 'field', name: 'Spaces Per Indent', input: '0', writes: null },
  { section: 'editor', control: 'field', name: 'Spaces Per Indent', input: '2.5', writes: null },
  {
    section: 'editor',
    control: 'field',
    name: 'Tab Width',
    input: '1',
    stored: { insertSpaces: false },
    writes: ['tabSize', 1],
  },
  {
    section: 'editor',
    control: 'field',
    name: 'Font Family',
    input: 'monospace',
    shown: "'Cascadia Code', 'Cascadia Mono', 'Consolas', monospace",
    writes: ['fontFamily', 'monospace'],
  },
  { section: 'editor', control: 'checkbox', name: 'Word Wrap', writes: ['wordWrap', true] },
  {
    section: 'editor',
    control: 'checkbox',
    name: 'Render Whitespace',
    writes: ['renderWhitespace', true],
  },
  {
    section: 'editor',
    control: 'checkbox',
    name: 'Close a split pane with its last tab',
    writes: ['closeEmptySplit', true],
  },
  { section: 'files', control: 'checkbox', name: 'Auto Save', writes: ['autoSave', true] },
  {
    section: 'files',
    control: 'checkbox',
    name: 'Format On Save',
    writes: ['formatOnSave', false],
  },
  { section: 'terminal', control: 'checkbox', name: 'Dev Log tab', writes: ['devLog', false] },
  { section: 'agents', control: 'checkbox', name: 'Agent first', writes: ['agentFirst', false] },
  {
    section: 'agents',
    control: 'checkbox',
    name: 'Agent first',
    stored: { agentFirst: undefined },
    writes: ['agentFirst', false],
  },
  {
    section: 'agents',
    control: 'checkbox',
    name: 'Send pre-prompts with every new conversation',
    stored: { agentPrePromptOn: undefined },
    writes: ['agentPrePromptOn', false],
  },
  {
    section: 'agents',
    control: 'field',
    name: 'Pre-prompt for every project',
    input: 'Keep answers short.',
    stored: { agentPrePrompt: 'Be kind.' },
    shown: 'Be kind.',
    writes: ['agentPrePrompt', 'Keep answers short.'],
  },
  {
    section: 'agents',
    control: 'checkbox',
    name: "Every AI gets the project's memory",
    stored: { projectMemory: undefined },
    writes: ['projectMemory', false],
  },
  {
    section: 'agents',
    control: 'checkbox',
    name: "Commit a new project's memory to git",
    stored: { projectMemoryCommit: undefined },
    writes: ['projectMemoryCommit', false],
  },
  {
    section: 'agents',
    control: 'checkbox',
    name: 'Conversations in a sidebar',
    writes: ['agentSidebar', true],
  },
  {
    section: 'agents',
    control: 'checkbox',
    name: 'Open the stage by itself while an agent works',
    writes: ['agentStageAuto', true],
  },
  {
    section: 'agents',
    control: 'checkbox',
    name: 'Update Claude Code before a conversation',
    stored: { claudeAutoUpdate: undefined },
    writes: ['claudeAutoUpdate', false],
  },
  {
    section: 'agents',
    control: 'field',
    name: 'Claude session size',
    input: '400000',
    shown: '150000',
    writes: ['agentContextCap', 400000],
  },
  {
    section: 'agents',
    control: 'field',
    name: 'Claude session size',
    input: '0',
    stored: { agentContextCap: 123456 },
    shown: '150000',
    writes: ['agentContextCap', 0],
  },
  {
    section: 'agents',
    control: 'field',
    name: 'Claude session size',
    input: '100000',
    stored: { agentContextCap: undefined },
    shown: '150000',
    writes: ['agentContextCap', 100000],
  },
  {
    section: 'agents',
    control: 'checkbox',
    name: 'Show who each step went to, and when',
    stored: { agentStepDebug: undefined },
    writes: ['agentStepDebug', true],
  },
  {
    section: 'guardrails',
    control: 'checkbox',
    name: 'Keep a .bak of every file an agent edits',
    writes: ['agentBackupEdits', false],
  },
  {
    section: 'guardrails',
    control: 'checkbox',
    name: 'Keep a .bak of every file an agent edits',
    stored: { agentBackupEdits: undefined },
    writes: ['agentBackupEdits', false],
  },
  {
    section: 'providers',
    control: 'field',
    name: 'Osprine API Version',
    input: '',
    shown: 'v1',
    writes: ['agentOsprineApiVersion', ''],
  },
  {
    section: 'providers',
    control: 'field',
    name: 'Osprine API Version',
    input: 'v1',
    stored: { agentOsprineApiVersion: '' },
    shown: '',
    writes: ['agentOsprineApiVersion', 'v1'],
  },
  {
    section: 'providers',
    control: 'field',
    name: 'Osprine API Key',
    input: 'osp_1',
    writes: ['agentOsprineKey', 'osp_1'],
  },
  {
    section: 'providers',
    control: 'field',
    name: 'Access Token',
    input: 'tok',
    writes: ['agentOsprineToken', 'tok'],
  },
  {
    section: 'providers',
    control: 'field',
    name: 'Session Cookie',
    input: '_oauth2_proxy=x',
    writes: ['agentOsprineCookie', '_oauth2_proxy=x'],
  },
  {
    section: 'providers',
    control: 'field',
    name: 'OpenAI-compatible URL',
    input: 'http://127.0.0.1:8000',
    writes: ['agentOsprineOpenaiUrl', 'http://127.0.0.1:8000'],
  },
  {
    section: 'providers',
    control: 'field',
    name: 'Model',
    input: 'osprine-v4',
    writes: ['agentOsprineOpenaiModel', 'osprine-v4'],
  },
  {
    section: 'providers',
    control: 'field',
    name: 'Inference URL',
    input: 'http://127.0.0.1:11434',
    writes: ['agentInferenceUrl', 'http://127.0.0.1:11434'],
  },
  {
    section: 'providers',
    control: 'field',
    name: 'Anthropic API Key',
    input: 'sk-ant-1',
    stored: { agentAnthropicKey: 'sk-ant-0' },
    shown: 'sk-ant-0',
    writes: ['agentAnthropicKey', 'sk-ant-1'],
  },
  {
    section: 'copilot',
    control: 'checkbox',
    name: 'Send to Copilot without a preview',
    writes: ['copilotAutoSend', true],
  },
];

describe('each settings control', () => {
  const title = (c: ControlCase) =>
    [
      `${c.section}: ${c.name}`,
      c.input !== undefined && `"${c.input}"`,
      ...Object.entries(c.stored ?? {}).map(
        ([k, v]) => `${k} ${v === undefined ? 'absent' : JSON.stringify(v)}`,
      ),
    ]
      .filter(Boolean)
      .join(', ');
  it.each(CONTROLS.map((c) => [title(c), c] as const))('%s', async (_, c) => {
    for (const [key, value] of Object.entries(c.stored ?? {})) {
      if (value === undefined) delete stored[key];
      else stored[key] = value;
    }
    await openSettings(`settings-tab-${c.section}`);
    const before = writes();
    if (c.control === 'field') {
      const field = screen.getByLabelText(c.name) as HTMLInputElement;
      if (c.shown !== undefined) expect(field.value).toBe(c.shown);
      fireEvent.change(field, { target: { value: c.input } });
    } else {
      fireEvent.click(screen.getByRole(c.control, { name: c.name }));
    }
    await act(() => flush(20));
    const sets = fake.calls.filter((call) => call.cmd === 'settings_set');
    if (c.writes === null) {
      expect(writes()).toBe(before);
      return;
    }
    expect(writes()).toBe(before + 1);
    const [key, value] = c.writes;
    expect((sets.at(-1)!.args.settings as Settings)[key]).toEqual(value);
  });

  it('keeps keys and tokens in password fields', async () => {
    await openSettings('settings-tab-providers');
    const types = ['Osprine API Key', 'Access Token', 'Session Cookie', 'Anthropic API Key'].map(
      (name) => (screen.getByLabelText(name) as HTMLInputElement).type,
    );
    expect(types).toEqual(['password', 'password', 'password', 'password']);
    // The key's placeholder shows the form the agent panel asks for.
    expect((screen.getByLabelText('Osprine API Key') as HTMLInputElement).placeholder).toBe(
      'osp_…',
    );
  });
});
