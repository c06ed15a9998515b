// The opaque names the remote side gets for folders ("d:"), files ("f:") and projects ("p:"): the
// same path keeps its handle until the handles are reset, and a handle this page never gave out
// names nothing.

export type HandleKind = 'd' | 'f' | 'p';

export class RemoteHandles {
  private next = 0;
  private byPath = new Map<string, string>();
  private byHandle = new Map<string, string>();

  /** The handle of `path` as `kind`, made the first time it is asked for. */
  give(kind: HandleKind, path: string): string {
    const key = `${kind}|${path}`;
    let handle = this.byPath.get(key);
    if (!handle) {
      handle = `${kind}:${(this.next++).toString(36)}`;
      this.byPath.set(key, handle);
      this.byHandle.set(handle, path);
    }
    return handle;
  }

  /** The path behind `handle` when it is one of `kind` that this page gave out. */
  resolve(kind: HandleKind, handle: unknown): string | null {
    if (typeof handle !== 'string' || !handle.startsWith(`${kind}:`)) return null;
    return this.byHandle.get(handle) ?? null;
  }

  /** Forgets every handle (the open folder changed, or a project was opened). */
  reset(): void {
    this.byPath.clear();
    this.byHandle.clear();
  }
}
