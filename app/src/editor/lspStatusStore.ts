// What each language's server is doing, as the lsp:status events tell it. The status bar shows
// the entry of the active file's language.

import { create } from 'zustand';

export type LspState = 'starting' | 'ready' | 'exited' | 'spawn_failed' | 'missing' | 'failed';

export interface LspServerStatus {
  languageId: string;
  binary: string;
  state: LspState | string;
  /** Absent members of the event read as null. */
  detail: string | null;
  exitCode: number | null;
}

interface LspStatusState {
  byLanguage: Record<string, LspServerStatus>;
  /** Takes one lsp:status payload; anything without a language id is ignored. */
  apply(payload: unknown): void;
  clear(): void;
}

export function readStatus(payload: unknown): LspServerStatus | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.languageId !== 'string' || !p.languageId) return null;
  return {
    languageId: p.languageId,
    binary: typeof p.binary === 'string' ? p.binary : '',
    state: typeof p.state === 'string' ? p.state : '',
    detail: typeof p.detail === 'string' ? p.detail : null,
    exitCode: typeof p.exitCode === 'number' ? p.exitCode : null,
  };
}

export const useLspStatusStore = create<LspStatusState>((set) => ({
  byLanguage: {},
  apply: (payload) => {
    const status = readStatus(payload);
    if (!status) return;
    set((s) => ({ byLanguage: { ...s.byLanguage, [status.languageId]: status } }));
  },
  clear: () => set({ byLanguage: {} }),
}));

const SERVER_NAMES: Record<string, string> = {
  'pyright-langserver': 'Pyright',
  vtsls: 'TypeScript (vtsls)',
  'rust-analyzer': 'rust-analyzer',
  intelephense: 'Intelephense',
};

/** The name users know a server by. */
export function serverName(binary: string): string {
  return SERVER_NAMES[binary] ?? binary;
}

/** How the status bar marks a state: running, on its way, or not serving. */
export type StatusTone = 'ok' | 'busy' | 'bad';

export interface StatusView {
  label: string;
  tone: StatusTone;
  /** The tooltip, and the first line of the item's menu. */
  detail: string;
}

/** What the status bar shows for a server's last status. */
export function statusView(status: LspServerStatus): StatusView {
  const name = serverName(status.binary);
  const own = status.detail;
  switch (status.state) {
    case 'ready':
      return {
        label: `✓ ${name}`,
        tone: 'ok',
        detail: `${name} is running and answering requests.`,
      };
    case 'starting':
      return {
        label: `⟳ ${name} starting`,
        tone: 'busy',
        detail: own ? `${name} is starting up: ${own}.` : `${name} is starting up.`,
      };
    case 'exited':
      return {
        label:
          status.exitCode === null ? `● ${name} exited` : `● ${name} exited (${status.exitCode})`,
        tone: 'bad',
        detail: `${own ?? `${name} exited.`} It is restarted on the next request.`,
      };
    case 'spawn_failed':
      return {
        label: `● ${name} failed to start`,
        tone: 'bad',
        detail: own ?? `${name} could not be started.`,
      };
    case 'missing':
      // The binary, not the friendly name: it is what has to be put on PATH.
      return {
        label: `● ${status.binary} not found`,
        tone: 'bad',
        detail: `${status.binary} is not on PATH. Install it and restart the server.`,
      };
    case 'failed':
      return {
        label: `● ${name} stopped`,
        tone: 'bad',
        detail: own ?? `${name} kept exiting and is no longer restarted on its own.`,
      };
    default:
      return { label: name, tone: 'busy', detail: own ?? name };
  }
}
