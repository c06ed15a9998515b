import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useSettingsStore } from './settingsStore';
import { FALLBACK_SETTINGS, readGuardrails } from './settingsRecord';
import { resolveTheme } from './theme';

// A desktop program holding one record: reads answer it, writes replace it.
function desktopWith(record: Record<string, unknown>) {
  let stored = record;
  const fake = installFakeBridge({
    settings_get: () => structuredClone(stored),
    settings_set: ({ settings }) => {
      stored = settings as Record<string, unknown>;
      return null;
    },
  });
  return { fake, stored: () => stored, replace: (r: Record<string, unknown>) => (stored = r) };
}

const store = () => useSettingsStore.getState();

describe('settings store', () => {
  beforeEach(resetStores);

  it('falls back to the page record when the read fails, and applies its theme', async () => {
    installFakeBridge({
      settings_get: () => {
        throw 'settings are unreadable';
      },
    });
    await store().load();
    expect(store().loaded).toBe(true);
    expect(store().settings).toEqual(FALLBACK_SETTINGS);
    expect(document.documentElement.getAttribute('data-theme')).toMatch(/^(dark|light)$/);
  });

  it('writes the fresh record with the change, so keys written elsewhere survive', async () => {
    const desktop = desktopWith({ ...FALLBACK_SETTINGS, theme: 'dark', hook: { allowedApps: [] } });
    await store().load();
    // Another window allows an app after this page read the record.
    desktop.replace({
      ...desktop.stored(),
      hook: { allowedApps: [{ name: 'tool', exeHash: 'ab', allowedAt: 1 }] },
    });
    await store().save({ fontSize: 16 });
    expect(desktop.stored()).toMatchObject({
      fontSize: 16,
      hook: { allowedApps: [{ name: 'tool' }] },
    });
    expect(store().settings).toMatchObject({
      fontSize: 16,
      hook: { allowedApps: [{ name: 'tool' }] },
    });
  });

  it('never writes the fallback record when the fresh read fails', async () => {
    const fake = installFakeBridge({
      settings_get: () => {
        throw 'settings are unreadable';
      },
    });
    await store().load();
    await expect(store().save({ fontSize: 18 })).rejects.toBe('settings are unreadable');
    expect(fake.names()).not.toContain('settings_set');
    // The control keeps showing what the user chose until the next read.
    expect(store().settings.fontSize).toBe(18);
  });

  it('runs quick saves one after another, each on top of the previous write', async () => {
    const desktop = desktopWith({ ...FALLBACK_SETTINGS });
    await store().load();
    await Promise.all([store().save({ fontSize: 20 }), store().save({ tabSize: 2 })]);
    expect(desktop.stored()).toMatchObject({ fontSize: 20, tabSize: 2 });
    expect(store().settings).toMatchObject({ fontSize: 20, tabSize: 2 });
  });

  it('applies a theme change at once', async () => {
    desktopWith({ ...FALLBACK_SETTINGS, theme: 'dark' });
    await store().load();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    const saved = store().save({ theme: 'light' });
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(document.documentElement.style.colorScheme).toBe('light');
    await saved;
  });
});

describe('theme and guardrails', () => {
  it.each([
    ['light', false, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['something else', false, 'light'],
    [undefined, true, 'dark'],
  ] as const)('%s with system dark %s is %s', (setting, prefersDark, theme) => {
    expect(resolveTheme(setting, prefersDark)).toBe(theme);
  });

  it('follows the system preference when it cannot be read', () => {
    const original = window.matchMedia;
    // jsdom has no matchMedia: the unreadable case is the default there.
    expect(resolveTheme('system')).toBe('dark');
    window.matchMedia = vi
      .fn()
      .mockReturnValue({ matches: false, media: '(prefers-color-scheme: dark)' });
    expect(resolveTheme('system')).toBe('light');
    window.matchMedia = original;
  });

  it('reads guardrails from all-on, taking only boolean values', () => {
    expect(readGuardrails({ askRemote: false, refuseSecrets: 'no', extra: false })).toEqual({
      containWorkspace: true,
      refuseSecrets: true,
      askRemote: false,
      askContainer: true,
      askDatabase: true,
      askCredential: true,
      askDestructive: true,
    });
    expect(readGuardrails(null)).toEqual(FALLBACK_SETTINGS.agentGuardrails);
  });
});
