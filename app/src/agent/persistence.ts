// The two conversation writers of the bound folder (open list, closed list) and the timing of the
// offload pass. The store tells this module what changed; nothing here reads the store itself.

import { agent } from '../ipc/commands';
import { logEvent } from '../ipc/devlog';
import { ConversationWriter } from './writer';
import type { Conversation } from './types';

const OPEN_QUIET_MS = 800;
const OPEN_MAX_WAIT_MS = 5000;

export const OFFLOAD_AFTER_LOAD_MS = 4000;
export const OFFLOAD_AFTER_CHANGE_MS = 30_000;
export const OFFLOAD_AFTER_MOVE_MS = 1500;
export const OFFLOAD_PUT_OFF_MS = 15_000;

/** The key the closed list of a folder is saved under. */
export const closedKey = (root: string) => `${root}#closed`;

function makeWriters() {
  const write = (root: string, order: string[], changed: unknown[]) =>
    agent.sessionsPatch(root, order, changed);
  const log = (message: string) => logEvent('agent', 'warn', message);
  return {
    open: new ConversationWriter({
      quiet: OPEN_QUIET_MS,
      maxWait: OPEN_MAX_WAIT_MS,
      label: 'conversations',
      write,
      log,
    }),
    closed: new ConversationWriter({
      quiet: 0,
      maxWait: 0,
      label: 'closed conversations',
      write,
      log,
    }),
  };
}

let writers = makeWriters();

/** The lists just loaded; a list that could not be read is left alone on disk. */
export function seedWriters(
  root: string,
  open: Conversation[] | null,
  closed: Conversation[] | null,
): void {
  writers.open.seed(root, open ?? [], open === null);
  writers.closed.seed(closedKey(root), closed ?? [], closed === null);
}

export function openListChanged(root: string, list: Conversation[]): void {
  writers.open.changed(root, list);
}

/**
 * The closed list changed. When a conversation moved between the lists, the list that gained it
 * is written before the one that lost it, so a window that dies between the two writes still
 * has it in one list.
 */
export function closedListChanged(
  root: string,
  open: Conversation[],
  closed: Conversation[],
  gained: 'open' | 'closed' | null,
): void {
  const openSide = { writer: writers.open, key: root, list: open };
  const closedSide = { writer: writers.closed, key: closedKey(root), list: closed };
  const [first, second] = gained === 'closed' ? [closedSide, openSide] : [openSide, closedSide];
  first.writer.changed(first.key, first.list);
  second.writer.changed(second.key, second.list);
  second.writer.after(first.writer.flush());
  void second.writer.flush();
}

/** Writes everything still due, including a write that is running now. */
export async function flushWriters(): Promise<void> {
  await Promise.all([writers.open.flush(), writers.closed.flush()]);
}

// ---- the offload pass timer ----

let offloadTimer: ReturnType<typeof setTimeout> | null = null;
let offloadRunner: (() => Promise<void>) | null = null;

/** The store hands in the pass; this module only decides when it runs. */
export function setOffloadRunner(run: () => Promise<void>): void {
  offloadRunner = run;
}

/** Plans a pass; `ifNoneDue` keeps an earlier plan instead of replacing it. */
export function scheduleOffload(ms: number, ifNoneDue = false): void {
  if (offloadTimer !== null) {
    if (ifNoneDue) return;
    clearTimeout(offloadTimer);
  }
  offloadTimer = setTimeout(() => {
    offloadTimer = null;
    void offloadRunner?.();
  }, ms);
}

export function cancelOffload(): void {
  if (offloadTimer !== null) clearTimeout(offloadTimer);
  offloadTimer = null;
}

/** Test hook: fresh writers and no pass due. */
export function resetPersistenceForTests(): void {
  cancelOffload();
  writers = makeWriters();
}
