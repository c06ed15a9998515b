// What every remote method is given: the handles it names paths with, the build's version and host
// name, the open folder and the file reader. The page builds one for its whole life.

import type { RemoteHandles } from './handles';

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
