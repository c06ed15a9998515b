// Scratch buffers: notes without a file, kept by the desktop program's scratch store. The page
// holds every buffer by id; typing saves a buffer 400 ms after its last change, and a session
// save flushes what is still waiting.

import { create } from 'zustand';
import { scratch as scratchCommands, type Scratch } from '../ipc/commands';
import { logFailure } from '../ipc/devlog';
import { SCRATCH_PREFIX, isScratchPath, scratchId } from '../editor/scratchPath';

export const SCRATCH_SAVE_DELAY_MS = 400;
/** How many buffers besides the open ones the desktop program keeps at start. */
export const SCRATCH_KEEP_LIMIT = 25;

interface ScratchState {
  items: Record<string, Scratch>;
  loaded: boolean;
  load(): Promise<void>;
  /** A new empty buffer named `name`, saved at once. */
  create(name: string): Scratch;
  get(id: string): Scratch | undefined;
  contentOf(id: string): string;
  /** The buffer's name for a scratch path ("Untitled" for an unknown one); none for a file. */
  nameOfPath(path: string): string | undefined;
  /** `name` names a buffer the store does not hold yet (its tab was open before the store knew). */
  setContent(id: string, text: string, name?: string): void;
  rename(id: string, name: string): void;
  flush(): Promise<void>;
  remove(id: string): void;
  /** Deletes the blank buffers not in `keep`, then lets the desktop program prune the rest. */
  prune(keep: string[]): Promise<void>;
  /** The buffers not open (ids not in `openIds`), most recently updated first. */
  closed(openIds: string[]): Scratch[];
}

const nowSecs = () => Math.floor(Date.now() / 1000);

const timers = new Map<string, ReturnType<typeof setTimeout>>();

function cancelTimer(id: string): boolean {
  const timer = timers.get(id);
  if (!timer) return false;
  clearTimeout(timer);
  timers.delete(id);
  return true;
}

/** A random id of letters, digits, "_" and "-" only, as the scratch store takes it. */
export function newScratchId(): string {
  const raw =
    typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
      ? crypto.randomUUID()
      : `${Date.now().toString(36)}${Math.floor(Math.random() * 1e12).toString(36)}`;
  return raw.replace(/[^A-Za-z0-9_-]/g, '');
}

/** "Untitled-" and the smallest N from 1 that no buffer's name uses. */
export function untitledName(items: Record<string, Scratch>): string {
  const used = new Set(Object.values(items).map((s) => s.name));
  let n = 1;
  while (used.has(`Untitled-${n}`)) n += 1;
  return `Untitled-${n}`;
}

export const scratchPathOf = (id: string) => `${SCRATCH_PREFIX}${id}`;

export const useScratchStore = create<ScratchState>((set, get) => {
  const save = (id: string) => {
    const buffer = get().items[id];
    if (!buffer) return Promise.resolve();
    return scratchCommands
      .save(buffer)
      .then(() => undefined, logFailure('editor', 'keep the scratch buffer'));
  };
  const put = (buffer: Scratch) => set((s) => ({ items: { ...s.items, [buffer.id]: buffer } }));

  return {
    items: {},
    loaded: false,

    load: async () => {
      let list: Scratch[] | null = null;
      try {
        list = await scratchCommands.list();
      } catch {
        list = null;
      }
      if (Array.isArray(list)) {
        const items: Record<string, Scratch> = {};
        for (const buffer of list) items[buffer.id] = buffer;
        set({ items, loaded: true });
      } else {
        set({ loaded: true });
      }
    },

    create: (name) => {
      const buffer: Scratch = { id: newScratchId(), name, content: '', updatedAt: nowSecs() };
      put(buffer);
      void save(buffer.id);
      return buffer;
    },

    get: (id) => get().items[id],
    contentOf: (id) => get().items[id]?.content ?? '',
    nameOfPath: (path) =>
      isScratchPath(path) ? (get().items[scratchId(path)]?.name ?? 'Untitled') : undefined,

    setContent: (id, text, name) => {
      const buffer = get().items[id] ?? { id, name: name ?? 'Untitled', content: '', updatedAt: 0 };
      if (buffer.content === text) return;
      put({ ...buffer, content: text, updatedAt: nowSecs() });
      cancelTimer(id);
      timers.set(
        id,
        setTimeout(() => {
          timers.delete(id);
          void save(id);
        }, SCRATCH_SAVE_DELAY_MS),
      );
    },

    rename: (id, name) => {
      const buffer = get().items[id];
      const trimmed = name.trim();
      if (!buffer || !trimmed || trimmed === buffer.name) return;
      put({ ...buffer, name: trimmed });
      cancelTimer(id);
      void save(id);
    },

    flush: async () => {
      const pending = [...timers.keys()];
      for (const id of pending) cancelTimer(id);
      await Promise.all(pending.map(save));
    },

    remove: (id) => {
      cancelTimer(id);
      set((s) => {
        const items = { ...s.items };
        delete items[id];
        return { items };
      });
      scratchCommands.remove(id).catch(logFailure('editor', 'remove the scratch buffer'));
    },

    prune: async (keep) => {
      const blank = Object.values(get().items).filter(
        (s) => !keep.includes(s.id) && s.content.trim() === '',
      );
      for (const buffer of blank) get().remove(buffer.id);
      await scratchCommands
        .prune(keep, SCRATCH_KEEP_LIMIT)
        .catch(logFailure('editor', 'prune the scratch buffers'));
      await get().load();
    },

    closed: (openIds) =>
      Object.values(get().items)
        .filter((s) => !openIds.includes(s.id))
        .sort((a, b) => b.updatedAt - a.updatedAt),
  };
});

/** Drops every pending save timer (between tests). */
export function resetScratchTimersForTests(): void {
  for (const id of [...timers.keys()]) cancelTimer(id);
}
