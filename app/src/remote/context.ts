// What every remote method is given: the handles it names paths with, the build's version and host
// name, the open folder and the file reader. Each way in (the phone's relay, the local hook) builds
// one with `remoteContext` for as long as it listens.

import { app as appCommands, companion, type BuildInfo } from '../ipc/commands';
import type { Unlisten } from '../ipc/bridge';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { RemoteHandles } from './handles';

/** A method's refusal: its one sentence goes back as the answer's error. */
export class RemoteError extends Error {}

export interface RemoteContext {
  handles: RemoteHandles;
  version: string;
  host: string;
  root: () => string | null;
  readFile: (path: string) => Promise<{ text: string; bytes: number; truncated: boolean }>;
}

export type RemoteParams = Record<string, unknown>;

/**
 * The context the page's remote methods share while `stop` is not called. Handles name paths of
 * one open folder only: they are forgotten whenever the open folder changes.
 */
export async function remoteContext(): Promise<{ ctx: RemoteContext; stop: Unlisten }> {
  const info: Partial<BuildInfo> = (await appCommands.buildInfo().catch(() => null)) ?? {};
  const handles = new RemoteHandles();
  const stop = useWorkspaceStore.subscribe((state, before) => {
    if (state.root !== before.root) handles.reset();
  });
  const ctx: RemoteContext = {
    handles,
    version: typeof info.version === 'string' && info.version ? info.version : 'unknown',
    host: typeof info.host === 'string' ? info.host : '',
    root: () => useWorkspaceStore.getState().root,
    readFile: async (path) =>
      (await companion.readFile(path)) as unknown as {
        text: string;
        bytes: number;
        truncated: boolean;
      },
  };
  return { ctx, stop };
}
