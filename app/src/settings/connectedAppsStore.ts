// The programs on this computer allowed to start and watch conversations over the local hook, and
// the consent request of one that is asking now.

import { create } from 'zustand';
import { hook } from '../ipc/commands';
import { errorText, type Unlisten } from '../ipc/bridge';
import { logEvent } from '../ipc/devlog';
import { useSettingsStore } from './settingsStore';

export interface ConnectedApp {
  name: string;
  exeHash: string;
  allowedAt?: number;
}

export interface ConsentRequest {
  n: number;
  name: string;
  exeHash: string;
  /** The executable the desktop measured (for a script, its interpreter). */
  path: string;
  /** For a program run by an interpreter: the script it runs and the file's hash ('' for none). */
  script: string;
  scriptHash: string;
}

interface ConnectedAppsState {
  pending: ConsentRequest | null;
  apps: ConnectedApp[];
  error: string | null;
  refresh(): Promise<void>;
  answer(allow: boolean): Promise<void>;
  revoke(app: ConnectedApp): Promise<void>;
}

export const useConnectedAppsStore = create<ConnectedAppsState>((set, get) => ({
  pending: null,
  apps: [],
  error: null,

  refresh: async () => {
    try {
      const apps = await hook.apps();
      set({ apps: (Array.isArray(apps) ? apps : []) as unknown as ConnectedApp[] });
    } catch (e) {
      set({ error: errorText(e) });
    }
  },

  answer: async (allow) => {
    const pending = get().pending;
    set({ pending: null });
    if (!pending) return;
    await hook.consent(pending.n, allow).catch(() => undefined);
    logEvent('hook', 'info', `${pending.name}: ${allow ? 'allowed' : 'denied'} the local hook`);
    await get().refresh();
  },

  revoke: async (app) => {
    try {
      await hook.revoke(app.name, app.exeHash);
    } catch (e) {
      set({ error: errorText(e) });
    }
    await get().refresh();
  },
}));

/**
 * hook:consent fills `pending`; the consent dialog answers it. When the settings are read again
 * (another window allowed or revoked a program, and the desk told this one), the list follows.
 */
export async function listenHookConsent(): Promise<Unlisten> {
  const unlistenConsent = await hook.onConsent((payload) => {
    const p = (payload ?? {}) as Record<string, unknown>;
    useConnectedAppsStore.setState({
      pending: {
        n: Number(p.n ?? 0),
        name: String(p.name ?? ''),
        exeHash: String(p.exeHash ?? ''),
        path: typeof p.path === 'string' ? p.path : '',
        script: typeof p.script === 'string' ? p.script : '',
        scriptHash: typeof p.scriptHash === 'string' ? p.scriptHash : '',
      },
    });
  });
  const unsubscribe = useSettingsStore.subscribe((state, previous) => {
    if (state.settings.hook !== previous.settings.hook) {
      void useConnectedAppsStore.getState().refresh();
    }
  });
  return () => {
    unlistenConsent();
    unsubscribe();
  };
}
