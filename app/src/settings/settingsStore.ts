// The settings store: the page's copy of the record, the Settings overlay's open state, and the
// theme applied to the page.

import { create } from 'zustand';
import { settings as settingsCommands } from '../ipc/commands';
import { FALLBACK_SETTINGS, type Settings } from './settingsRecord';
import { applyTheme } from './theme';

interface SettingsState {
  settings: Settings;
  loaded: boolean;
  panelOpen: boolean;
  panelFocus: string | null;
  load(): Promise<void>;
  /** Loads once if nothing has been read yet; later calls share that first read. */
  ensureLoaded(): Promise<void>;
  save(patch: Partial<Settings>): Promise<void>;
  openPanel(focusId?: string | null): void;
  closePanel(): void;
}

// Saves run one after another: each re-reads the record the desktop program holds, so two quick
// changes never overwrite each other and keys written elsewhere (allowed apps, companion) survive.
let saveChain: Promise<void> = Promise.resolve();
const pending: Partial<Settings>[] = [];
let firstLoad: Promise<void> | null = null;

export const useSettingsStore = create<SettingsState>((set, get) => ({
  settings: { ...FALLBACK_SETTINGS },
  loaded: false,
  panelOpen: false,
  panelFocus: null,

  load: async () => {
    let record: Settings;
    try {
      record = await settingsCommands.get();
    } catch {
      record = { ...FALLBACK_SETTINGS };
    }
    set({ settings: record, loaded: true });
    applyTheme(record.theme);
  },

  ensureLoaded: () => {
    if (get().loaded) return Promise.resolve();
    firstLoad ??= get().load();
    return firstLoad;
  },

  save: (patch) => {
    // Show the change at once; the value stays on screen even when the write fails.
    set({ settings: { ...get().settings, ...patch } });
    if ('theme' in patch) applyTheme(patch.theme);
    pending.push(patch);
    const done = () => pending.splice(pending.indexOf(patch), 1);
    const run = saveChain.then(async () => {
      // Never write from the fallback record: without a fresh read there is nothing safe to write.
      const fresh = await settingsCommands.get();
      const record = { ...fresh, ...patch } as Settings;
      await settingsCommands.set(record);
      done();
      // What the desktop program now holds, with the changes still queued behind this one.
      set({ settings: Object.assign({}, record, ...pending) as Settings });
    });
    saveChain = run.catch(() => {
      if (pending.includes(patch)) done();
    });
    return run;
  },

  openPanel: (focusId = null) => set({ panelOpen: true, panelFocus: focusId ?? null }),
  closePanel: () => set({ panelOpen: false, panelFocus: null }),
}));

/** Test hook: a fresh store between tests. */
export function resetSettingsStoreForTests(): void {
  saveChain = Promise.resolve();
  pending.length = 0;
  firstLoad = null;
  useSettingsStore.setState({
    settings: { ...FALLBACK_SETTINGS },
    loaded: false,
    panelOpen: false,
    panelFocus: null,
  });
}
