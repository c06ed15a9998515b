// Saving one list of conversations (the open list or the closed list of a folder). Changes are
// gathered and written after a quiet time, but never later than a maximum wait after the first
// change, so a conversation that streams for minutes is still saved every few seconds. Only
// records that changed since the last write go out: records are replaced on every change, so
// identity tells a changed one apart.

import { errorText } from '../ipc/bridge';
import { toStored } from './conversation';
import type { Conversation, StoredConversation } from './types';

export interface WriterOptions {
  quiet: number;
  maxWait: number;
  /** "conversations" or "closed conversations", for the failure line. */
  label: string;
  write(root: string, order: string[], changed: StoredConversation[]): Promise<unknown>;
  log(message: string): void;
}

export class ConversationWriter {
  private latest: { root: string; list: Conversation[] } | null = null;
  private writtenRoot: string | null = null;
  private written = new Map<string, Conversation>();
  private writtenOrder: string[] = [];
  private firstChangeAt: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running: Promise<void> | null = null;
  private queued: Promise<void> | null = null;
  private gate: Promise<void> | null = null;
  // A list whose saved copy could not be read is never written: a write would replace what is
  // on disk with the little this window knows.
  private heldRoot: string | null = null;

  constructor(private readonly opts: WriterOptions) {}

  /**
   * What was just loaded counts as written: nothing is sent back. `unreadable` says the saved
   * list could not be read; then nothing is written for this root until the next seed.
   */
  seed(root: string, list: Conversation[], unreadable = false): void {
    this.clearTimer();
    this.heldRoot = unreadable ? root : null;
    this.latest = { root, list };
    this.writtenRoot = root;
    this.written = new Map(list.map((c) => [c.id, c]));
    this.writtenOrder = list.map((c) => c.id);
    this.firstChangeAt = null;
  }

  changed(root: string, list: Conversation[]): void {
    this.latest = { root, list };
    const now = Date.now();
    this.firstChangeAt ??= now;
    this.clearTimer();
    const delay = Math.max(
      0,
      Math.min(this.opts.quiet, this.opts.maxWait - (now - this.firstChangeAt)),
    );
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, delay);
  }

  /** The next write waits until `done` settles (the other list's write, when that must go first). */
  after(done: Promise<unknown>): void {
    const previous = this.gate;
    this.gate = Promise.all([previous, done]).then(
      () => undefined,
      () => undefined,
    );
  }

  /** Writes what is due now; a flush during a running write runs once right after it. */
  flush(): Promise<void> {
    this.clearTimer();
    if (this.running) {
      this.queued ??= this.running.then(() => {
        this.queued = null;
        return this.flush();
      });
      return this.queued;
    }
    const run = (async () => {
      try {
        await this.writeOnce();
      } finally {
        this.running = null;
      }
    })();
    this.running = run;
    return run;
  }

  /** Whether a write is running or waiting on its timer. */
  get busy(): boolean {
    return this.running !== null || this.timer !== null;
  }

  private async writeOnce(): Promise<void> {
    while (this.gate) {
      const gate = this.gate;
      await gate;
      if (this.gate === gate) this.gate = null;
    }
    const snapshot = this.latest;
    if (!snapshot) return;
    this.firstChangeAt = null;
    const { root, list } = snapshot;
    if (root === this.heldRoot) return;
    const known = this.writtenRoot === root ? this.written : new Map<string, Conversation>();
    const knownOrder = this.writtenRoot === root ? this.writtenOrder : [];
    const changed = list.filter(
      (c) => known.get(c.id) !== c || c.status === 'busy' || c.status === 'starting',
    );
    const order = list.map((c) => c.id);
    const sameOrder =
      order.length === knownOrder.length && order.every((id, i) => id === knownOrder[i]);
    if (changed.length === 0 && sameOrder) return;
    try {
      await this.opts.write(root, order, changed.map(toStored));
    } catch (error) {
      this.opts.log(`could not save ${this.opts.label}: ${errorText(error)}`);
      return;
    }
    if (this.writtenRoot !== root) {
      this.writtenRoot = root;
      this.written = new Map();
    }
    for (const c of changed) this.written.set(c.id, c);
    const present = new Set(order);
    for (const id of [...this.written.keys()]) if (!present.has(id)) this.written.delete(id);
    this.writtenOrder = order;
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
