import { beforeEach, describe, expect, it } from 'vitest';
import { matchShortcut, nextFontSize, type KeyPress, type ShortcutAction } from './shortcuts';
import { installGlobalShortcuts } from './actions';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useAgentLayoutStore } from '../stores/agentStore';
import { usePanelStore } from '../stores/panelStore';
import { useSettingsStore } from '../settings/settingsStore';
import { useEditorStore } from '../stores/editorStore';

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: true,
  shiftKey: false,
  altKey: false,
  ...mods,
});
const shift = { shiftKey: true };

describe('shortcut table', () => {
  it.each<[string, KeyPress, ShortcutAction | null]>([
    ['Ctrl+Shift+F gives "F"', press('F', shift), 'searchContent'],
    ["Ctrl+F is the editor's find", press('f'), null],
    ['Ctrl+N', press('n'), 'newScratch'],
    ['Ctrl+N with caps lock', press('N'), 'newScratch'],
    ['Ctrl+Shift+N', press('N', shift), 'newWindow'],
    ['Ctrl+Shift+N with caps lock', press('n', shift), 'newWindow'],
    ['Ctrl+O', press('o'), 'openFolder'],
    ['Ctrl+Shift+O is not open folder', press('O', shift), null],
    ['Ctrl+G', press('g'), 'goToFile'],
    ['Ctrl+Shift+G', press('G', shift), 'sourceControl'],
    ['Ctrl+`', press('`'), 'toggleTerminal'],
    ['Ctrl+` on a layout without the key', press('Dead', { code: 'Backquote' }), 'toggleTerminal'],
    ['Ctrl+,', press(','), 'openSettings'],
    ['Ctrl+Shift+A', press('A', shift), 'agentComposer'],
    ['Ctrl+Shift+M', press('M', shift), 'problems'],
    ['Ctrl+Shift+P', press('P', shift), 'palette'],
    ['Ctrl+Shift+S', press('S', shift), 'saveAs'],
    ["Ctrl+S is the editor's save", press('s'), null],
    ['Ctrl+=', press('='), 'fontUp'],
    ['Ctrl++', press('+', shift), 'fontUp'],
    ['Ctrl+-', press('-'), 'fontDown'],
    ['Ctrl+_', press('_', shift), 'fontDown'],
    ['Ctrl+0', press('0'), 'fontReset'],
    ['Ctrl+\\', press('\\'), 'splitEditor'],
    [
      'Ctrl+\\ on a layout where the key types another sign',
      press('#', { code: 'Backslash' }),
      'splitEditor',
    ],
    ['F5', press('F5', { ctrlKey: false }), 'runDebug'],
    ['Ctrl+F5', press('F5'), null],
    ['Alt+F5', press('F5', { ctrlKey: false, altKey: true }), null],
    ['AltGr (Ctrl+Alt) types characters', press('n', { altKey: true }), null],
    ['plain letters', press('g', { ctrlKey: false }), null],
  ])('%s', (_label, key, action) => {
    expect(matchShortcut(key)).toBe(action);
  });

  it.each([
    ['fontUp', 31, 32],
    ['fontUp', 32, 32],
    ['fontDown', 9, 8],
    ['fontDown', 8, 8],
    ['fontReset', 30, 14],
    ['fontReset', 8, 14],
  ] as const)('%s from %i gives %i', (action, from, to) => {
    expect(nextFontSize(action, from)).toBe(to);
  });
});

describe('global key listener', () => {
  beforeEach(resetStores);

  const fire = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    document.body.dispatchEvent(event);
    return event;
  };

  it('handles its keys before the page, prevents their default and leaves others alone', () => {
    installFakeBridge();
    const uninstall = installGlobalShortcuts();
    try {
      const toggle = fire({ key: '`', ctrlKey: true });
      expect(toggle.defaultPrevented).toBe(true);
      expect(usePanelStore.getState().panelOpen).toBe(true);
      expect(fire({ key: 'f', ctrlKey: true }).defaultPrevented).toBe(false);
    } finally {
      uninstall();
    }
    fire({ key: '`', ctrlKey: true });
    expect(usePanelStore.getState().panelOpen).toBe(true);
  });

  it('Ctrl+` in agent focus mode leaves it and opens the panel instead of toggling', () => {
    installFakeBridge();
    useAgentLayoutStore.getState().enterFocusMode();
    usePanelStore.setState({ panelOpen: true });
    const uninstall = installGlobalShortcuts();
    fire({ key: '`', ctrlKey: true });
    uninstall();
    expect(useAgentLayoutStore.getState().focusMode).toBe(false);
    expect(usePanelStore.getState().panelOpen).toBe(true);
  });

  it('Ctrl+\\ opens the active file in the second pane', () => {
    installFakeBridge();
    useEditorStore.getState().requestOpen('/w/a.py');
    const uninstall = installGlobalShortcuts();
    const split = fire({ key: '\\', ctrlKey: true });
    uninstall();
    expect(split.defaultPrevented).toBe(true);
    const { split: isSplit, panes } = useEditorStore.getState();
    expect(isSplit).toBe(true);
    expect(panes[1].activeFilePath).toBe('/w/a.py');
  });

  it('font keys save the clamped size and do not write at the limit', async () => {
    let stored: unknown = { ...useSettingsStore.getState().settings, fontSize: 32 };
    const fake = installFakeBridge({
      settings_get: () => stored,
      settings_set: ({ settings }) => {
        stored = settings;
        return null;
      },
    });
    await useSettingsStore.getState().load();
    const uninstall = installGlobalShortcuts();
    fire({ key: '=', ctrlKey: true });
    fire({ key: '0', ctrlKey: true });
    uninstall();
    await flush(20);
    const writes = fake.calls.filter((c) => c.cmd === 'settings_set');
    expect(writes.map((w) => (w.args.settings as { fontSize: number }).fontSize)).toEqual([14]);
  });
});
