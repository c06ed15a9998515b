// The programs on this computer allowed to start and watch conversations over the local hook, and
// the consent requests of those asking now: one question is shown at a time, in the order they came,
// and each answer names the request it answers.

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
  /** The question shown now: the first of `asking`. */
  pending: ConsentRequest | null;
  /** Every question not answered yet, oldest first. */
  asking: ConsentRequest[];
  apps: ConnectedApp[];
  error: string | null;
  refresh(): Promise<void>;
  /** Answers request `n`; a request no longer asked is not answered twice. */
  answer(n: number, allow: boolean): Promise<void>;
  revoke(app: ConnectedApp): Promise<void>;
}

const queued = (asking: ConsentRequest[]) => ({ asking, pending: asking[0] ?? null });

export const useConnectedAppsStore = create<ConnectedAppsState>((set, get) => ({
  pending: null,
  asking: [],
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

  answer: async (n, allow) => {
    const { asking, pending } = get();
    const request = asking.find((r) => r.n === n) ?? (pending?.n === n ? pending : null);
    if (!request) return;
    set(queued(asking.filter((r) => r.n !== n)));
    await hook.consent(request.n, allow).catch(() => undefined);
    logEvent('hook', 'info', `${request.name}: ${allow ? 'allowed' : 'denied'} the local hook`);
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
 * hook:consent queues a question behind those still asked; the consent dialog answers the first.
 * When the settings are read again (another window allowed or revoked a program, and the desk told
 * this one), the list follows.
 */
export async function listenHookConsent(): Promise<Unlisten> {
  const unlistenConsent = await hook.onConsent((payload) => {
    const p = (payload ?? {}) as Record<string, unknown>;
    const request: ConsentRequest = {
      n: Number(p.n ?? 0),
      name: String(p.name ?? ''),
      exeHash: String(p.exeHash ?? ''),
      path: typeof p.path === 'string' ? p.path : '',
      script: typeof p.script === 'string' ? p.script : '',
      scriptHash: typeof p.scriptHash === 'string' ? p.scriptHash : '',
    };
    const { asking } = useConnectedAppsStore.getState();
    // The same question told twice is asked once.
    if (asking.some((r) => r.n === request.n)) return;
    useConnectedAppsStore.setState(queued([...asking, request]));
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
