// Scratch buffers live under their own path scheme: the scratch store keeps them by id, and no
// file is ever written at such a path.

export const SCRATCH_PREFIX = 'scratch://';

export const isScratchPath = (path: string) => path.startsWith(SCRATCH_PREFIX);

/** The id the scratch store keeps a scratch buffer under. */
export const scratchId = (path: string) => path.slice(SCRATCH_PREFIX.length);
