// The phone companion as the settings view shows it: the relay status, the paired phones, the
// pairing offer while its QR code shows and the phone waiting for the six-digit check.

import { create } from 'zustand';
import { companion } from '../ipc/commands';
import { errorText, type Unlisten } from '../ipc/bridge';

export interface CompanionStatus {
  enabled: boolean;
  connected: boolean;
  relay?: string;
  install?: string;
  lastError?: string | null;
  devices?: number;
  online?: string[];
}

export interface CompanionDevice {
  id: string;
  name: string;
  publicKey?: string;
  pairedAt?: number;
  lastSeen?: number | null;
}

export interface PairingWait {
  device: string;
  name: string;
  sas: string;
}

interface CompanionState {
  status: CompanionStatus | null;
  devices: CompanionDevice[];
  offer: unknown;
  pairing: PairingWait | null;
  busy: boolean;
  error: string | null;
  refresh(): Promise<void>;
  enable(): Promise<void>;
  disable(): Promise<void>;
  beginPairing(): Promise<void>;
  cancelPairing(): Promise<void>;
  confirmPairing(accept: boolean): Promise<void>;
  revoke(device: string): Promise<void>;
  applyState(event: unknown): Promise<void>;
}

/** The ids of the phones online now; none when the status does not say. */
export function onlineIds(status: CompanionStatus | null): string[] {
  return Array.isArray(status?.online) ? status.online.map(String) : [];
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export const useCompanionStore = create<CompanionState>((set, get) => ({
  status: null,
  devices: [],
  offer: null,
  pairing: null,
  busy: false,
  error: null,

  refresh: async () => {
    try {
      const [status, devices] = await Promise.all([companion.status(), companion.devices()]);
      set({
        status: (status ?? null) as CompanionStatus | null,
        devices: (Array.isArray(devices) ? devices : []) as unknown as CompanionDevice[],
      });
    } catch (e) {
      set({ error: errorText(e) });
    }
  },

  enable: async () => {
    set({ busy: true, error: null });
    try {
      set({ status: (await companion.enable()) as unknown as CompanionStatus });
      await get().refresh();
    } catch (e) {
      set({ error: errorText(e) });
    } finally {
      set({ busy: false });
    }
  },

  disable: async () => {
    set({ busy: true });
    try {
      await companion.disable();
    } catch (e) {
      set({ error: errorText(e) });
    }
    set({ offer: null, pairing: null });
    await get().refresh();
    set({ busy: false });
  },

  beginPairing: async () => {
    set({ busy: true, error: null, pairing: null });
    try {
      set({ offer: await companion.pairBegin() });
    } catch (e) {
      set({ error: errorText(e) });
    } finally {
      set({ busy: false });
    }
  },

  cancelPairing: async () => {
    await companion.pairCancel().catch(() => undefined);
    set({ offer: null, pairing: null });
  },

  confirmPairing: async (accept) => {
    set({ busy: true });
    try {
      await companion.pairConfirm(accept);
    } catch (e) {
      set({ error: errorText(e) });
    }
    set({ offer: null, pairing: null });
    await get().refresh();
    set({ busy: false });
  },

  revoke: async (device) => {
    await companion.revoke(device).catch(() => undefined);
    await get().refresh();
  },

  applyState: async (event) => {
    const e = (event ?? {}) as Record<string, unknown>;
    if (e.kind === 'pairing' && text(e.sas)) {
      set({
        pairing: { device: text(e.device), name: text(e.name) || 'a phone', sas: text(e.sas) },
      });
    } else if (e.kind === 'refused' && text(e.reason)) {
      set({ error: text(e.reason) });
    }
    await get().refresh();
  },
}));

/** companion:state reaches the store while the page lives. */
export function listenCompanionState(): Promise<Unlisten> {
  return companion.onState((payload) => void useCompanionStore.getState().applyState(payload));
}
