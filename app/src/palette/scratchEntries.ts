// Where the palette learns about scratch buffers. The scratch store plugs itself in here, so the
// palette offers a reopen entry for every buffer that no pane shows.

import { SCRATCH_PREFIX, useEditorStore } from '../stores/editorStore';

export interface ScratchBuffer {
  id: string;
  name: string;
  updatedAt: number;
}

export interface ScratchSource {
  /** Every stored scratch buffer. */
  buffers(): readonly ScratchBuffer[];
  /** Opens the buffer in the active pane. */
  reopen(id: string): void;
}

let source: ScratchSource | null = null;

/** Called once by the scratch store; null unplugs it (tests). */
export function registerScratchSource(next: ScratchSource | null): void {
  source = next;
}

/** Buffers open in no pane, most recently updated first. */
export function closedScratches(): ScratchBuffer[] {
  if (!source) return [];
  const editor = useEditorStore.getState();
  return source
    .buffers()
    .filter((b) => !editor.isOpenInAnyPane(`${SCRATCH_PREFIX}${b.id}`))
    .sort((a, b) => b.updatedAt - a.updatedAt);
}

export function reopenScratch(id: string): void {
  source?.reopen(id);
}
