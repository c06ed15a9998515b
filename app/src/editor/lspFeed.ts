// The two lsp listeners: diagnostics go to the problems store (which keys them by URI and matches
// files by the decoded path), states to the language-server status store. The store operations
// are passed in, so tests can watch them.

import { lsp } from '../ipc/lsp';
import type { Unlisten } from '../ipc/bridge';
import { useProblemsStore, type LspDiagnostic } from '../problems/problemsStore';
import { useLspStatusStore } from './lspStatusStore';

export interface LspFeedTargets {
  setDiagnostics(uri: string, diagnostics: readonly LspDiagnostic[]): void;
  applyStatus(payload: unknown): void;
}

const storeTargets: LspFeedTargets = {
  setDiagnostics: (uri, diagnostics) =>
    useProblemsStore.getState().setDiagnostics(uri, diagnostics),
  applyStatus: (payload) => useLspStatusStore.getState().apply(payload),
};

/** One lsp:diagnostics payload ({uri, diagnostics}) into `targets`; malformed ones are dropped. */
export function feedDiagnostics(payload: unknown, targets: LspFeedTargets = storeTargets): void {
  if (!payload || typeof payload !== 'object') return;
  const { uri, diagnostics } = payload as { uri?: unknown; diagnostics?: unknown };
  if (typeof uri !== 'string' || !uri) return;
  targets.setDiagnostics(uri, Array.isArray(diagnostics) ? (diagnostics as LspDiagnostic[]) : []);
}

export async function installLspFeed(targets: LspFeedTargets = storeTargets): Promise<Unlisten> {
  const unlistenDiagnostics = await lsp.onDiagnostics((p) => feedDiagnostics(p, targets));
  const unlistenStatus = await lsp.onStatus((p) => targets.applyStatus(p));
  return () => {
    unlistenDiagnostics();
    unlistenStatus();
  };
}
