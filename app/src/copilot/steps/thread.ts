// Each conversation keeps its own Copilot thread: its id is remembered per workspace root, and the
// pane is taken to it (or to a new chat) before anything is sent, waiting until that thread has
// loaded so that nothing goes into the wrong one.

import { copilot } from '../../ipc/commands';
import { isThreadId, readThread } from './readings';
import { sleep, stopIfCancelled, type Drive } from './run';

export interface RememberedThread {
  id: string;
  title: string;
  at: number;
}

const KEY = 'qor.copilot.threads.';
const memory = new Map<string, Record<string, RememberedThread>>();

function mapFor(root: string): Record<string, RememberedThread> {
  let map = memory.get(root);
  if (map) return map;
  map = {};
  try {
    const raw = JSON.parse(localStorage.getItem(KEY + root) ?? '{}') as Record<string, unknown>;
    for (const [conversation, v] of Object.entries(raw ?? {})) {
      const t = v as Partial<RememberedThread> | null;
      if (t && typeof t.id === 'string' && isThreadId(t.id))
        map[conversation] = { id: t.id, title: String(t.title ?? ''), at: Number(t.at ?? 0) };
    }
  } catch {
    // An unreadable map is an empty one: each conversation then starts a fresh thread.
  }
  memory.set(root, map);
  return map;
}

export function rememberedThread(root: string, conversation: string): RememberedThread | null {
  return mapFor(root)[conversation] ?? null;
}

export function forgetThread(root: string, conversation: string): void {
  const map = mapFor(root);
  delete map[conversation];
  save(root, map);
}

function save(root: string, map: Record<string, RememberedThread>): void {
  try {
    localStorage.setItem(KEY + root, JSON.stringify(map));
  } catch {
    // Kept in memory for this page's life.
  }
}

/** Stores the pane's thread for the conversation when it has a thread id; the id or null. */
export async function recordThread(root: string, conversation: string): Promise<string | null> {
  const t = readThread(await copilot.thread().catch(() => ''));
  if (!isThreadId(t.id)) return null;
  const map = mapFor(root);
  map[conversation] = { id: t.id.toLowerCase(), title: t.title, at: Date.now() };
  save(root, map);
  return map[conversation].id;
}

const THREAD_QUIET_MS = 900;
const THREAD_POLL_MS = 250;
const THREAD_LIMIT_MS = 30_000;
/** Right after navigating, the old page or none answers: those states are not failures yet. */
const THREAD_GRACE_MS = 6000;
const WAITING = new Set(['loading', 'growing', 'settling', 'unresponsive']);

function appAddress(current: string): string {
  try {
    return new URL(current).origin;
  } catch {
    return '';
  }
}

export interface OpenedThread {
  /** No thread was remembered: Copilot starts a new one with this turn. */
  fresh: boolean;
  id: string | null;
}

/** Takes the pane to the conversation's thread, or a new chat, and waits until it has loaded. */
export async function openThread(
  d: Drive,
  root: string,
  conversation: string,
): Promise<OpenedThread> {
  const remembered = rememberedThread(root, conversation);
  const current = readThread(await copilot.thread());
  const base = appAddress((await copilot.state()).url);
  if (remembered) {
    if (current.id.toLowerCase() !== remembered.id) {
      d.note(`going to thread ${remembered.id}`);
      await copilot.navigate(`${base}/chat/conversation/${remembered.id}`);
    }
  } else if (current.id || current.answers > 0 || current.error) {
    // A page that could not say what it shows is treated as one showing somebody's thread.
    d.note('starting a new chat');
    await copilot.navigate(`${base}/chat`);
  }
  const expect = remembered?.id ?? null;
  const started = Date.now();
  let state = '';
  for (;;) {
    stopIfCancelled(d);
    const next = String(await copilot.threadState(expect, THREAD_QUIET_MS));
    if (next !== state) d.state((state = next));
    if (state === 'ready') return { fresh: !remembered, id: expect };
    const waited = Date.now() - started;
    const graced =
      waited < THREAD_GRACE_MS && (state === 'no-bridge' || state.startsWith('wrong-thread:'));
    if (!WAITING.has(state) && !graced)
      throw new Error(`the Copilot pane did not reach the expected thread (${state})`);
    if (waited >= THREAD_LIMIT_MS) {
      throw new Error(
        `the Copilot thread was still ${state} after ${Math.round(waited / 1000)}s — refusing to send into a conversation that has not finished loading`,
      );
    }
    await sleep(THREAD_POLL_MS);
  }
}
