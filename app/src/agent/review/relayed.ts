// Writes the page itself queued from a Copilot answer. The host raises them as ordinary edit
// approvals; marking them here lets the end of a turn leave them pending, because the user reviews
// them after the turn that proposed them is over.

const queued = new Map<string, number>();
const key = (conversationId: string, path: string) => `${conversationId}\n${path}`;

/** Notes a write about to be queued, before the host can raise its approval. */
export function expectRelayed(conversationId: string, path: string): void {
  const k = key(conversationId, path);
  queued.set(k, (queued.get(k) ?? 0) + 1);
}

/** Whether an edit approval that just arrived is one of those writes; it is counted off. */
export function takeRelayed(conversationId: string, path: string): boolean {
  const k = key(conversationId, path);
  const n = queued.get(k) ?? 0;
  if (n === 0) return false;
  if (n === 1) queued.delete(k);
  else queued.set(k, n - 1);
  return true;
}

/** A write that failed before the host raised it is no longer expected. */
export function dropRelayed(conversationId: string, path: string): void {
  takeRelayed(conversationId, path);
}
