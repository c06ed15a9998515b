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
  vtsls: 'TypeScript',
  'rust-analyzer': 'rust-analyzer',
  intelephense: 'Intelephense',
};

/** The name users know a server by. */
export function serverName(binary: string): string {
  return SERVER_NAMES[binary] ?? binary;
}

/** The status bar text: "✓ Pyright" when ready, with a mark for every other state. */
export function statusLabel(status: LspServerStatus): string {
  const name = serverName(status.binary);
  switch (status.state) {
    case 'starting':
      return `⟳ ${name}`;
    case 'ready':
      return `✓ ${name}`;
    case 'exited':
      return `⚠ ${name} stopped`;
    case 'missing':
      return `✗ ${name} not installed`;
    case 'spawn_failed':
    case 'failed':
      return `✗ ${name} failed`;
    default:
      return name;
  }
}

/** The tooltip: the detail when the server gave one, else what the label means. */
export function statusTitle(status: LspServerStatus): string {
  if (status.detail) return status.detail;
  const name = serverName(status.binary);
  if (status.state === 'ready') return `${name} is running`;
  if (status.state === 'starting') return `${name} is starting`;
  return `${name}: ${status.state}`;
}
