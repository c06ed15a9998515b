// A stand-in for the desktop program's bridge object: records every call, answers from a table of
// handlers (a thrown value becomes the rejection, as the real bridge rejects with a sentence) and
// lets a test emit events to whatever the page subscribed.

import type { EventHandler, QorBridge } from '../ipc/bridge';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  handlers: Record<string, CommandHandler>;
  names(): string[];
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  subscribed: string[];
}

export function installFakeBridge(handlers: Record<string, CommandHandler> = {}): FakeBridge {
  const listeners = new Map<string, Set<EventHandler>>();
  const fake: FakeBridge = {
    calls: [],
    handlers,
    subscribed: [],
    names: () => fake.calls.map((c) => c.cmd),
    emit(event, payload = null) {
      for (const h of [...(listeners.get(event) ?? [])]) h(payload);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
  const bridge: QorBridge = {
    async invoke(cmd, args) {
      fake.calls.push({ cmd, args });
      const handler = fake.handlers[cmd];
      return handler ? handler(args) : null;
    },
    listen(event, handler) {
      fake.subscribed.push(event);
      // Each subscription is its own entry, like the real bridge: the same handler twice counts twice.
      const wrapped: EventHandler = (p) => handler(p);
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(wrapped);
      return () => set!.delete(wrapped);
    },
  };
  window.__QOR__ = bridge;
  return fake;
}

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
}

/** A promise the test resolves by hand, to hold an answer back. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}
