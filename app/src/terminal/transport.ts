// The page's terminal transport: a terminal session of the desktop program seen as a stream of
// text with an exit. New sessions are spawned by connect; sessions that an agent opened are joined
// late by attach, which replays the kept scrollback and drops the live events it already holds.

import { pty } from '../ipc/commands';
import type { Unlisten } from '../ipc/bridge';

export type ExitCode = number | null;

export interface TerminalSession {
  /** The desktop program's session id. */
  readonly id: string;
  onData(listener: (data: string) => void): () => void;
  onExit(listener: (code: ExitCode) => void): () => void;
  write(data: string): void;
  resize(cols: number, rows: number): void;
  /** Ends the session (its shell is killed) and drops the subscriptions. */
  close(): void;
}

export interface ConnectOptions {
  kind: 'local';
  cwd?: string | null;
  shell?: string | null;
  cols?: number;
  rows?: number;
}

interface DataEvent {
  id: string;
  data: string;
  offset?: number;
}
interface ExitEvent {
  id: string;
  code: ExitCode;
}

const ignore = () => {};

/**
 * One session's listeners. Data that arrives before anyone listens is kept and handed to the first
 * data listener; an exit listener added after the exit is called at once.
 */
class Channel implements TerminalSession {
  id = '';
  private dataListeners = new Set<(data: string) => void>();
  private exitListeners = new Set<(code: ExitCode) => void>();
  private unheard: string[] = [];
  private exit: { code: ExitCode } | null = null;
  private unlisten: Unlisten[] = [];
  private closed = false;

  adopt(unlisten: Unlisten[]) {
    if (this.closed) unlisten.forEach((u) => u());
    else this.unlisten.push(...unlisten);
  }

  deliver(data: string) {
    if (!data) return;
    if (this.dataListeners.size === 0) this.unheard.push(data);
    else for (const listener of [...this.dataListeners]) listener(data);
  }

  exited(code: ExitCode) {
    if (this.exit) return;
    this.exit = { code };
    for (const listener of [...this.exitListeners]) listener(code);
  }

  onData(listener: (data: string) => void) {
    this.dataListeners.add(listener);
    if (this.dataListeners.size === 1 && this.unheard.length) {
      const kept = this.unheard.join('');
      this.unheard = [];
      listener(kept);
    }
    return () => {
      this.dataListeners.delete(listener);
    };
  }

  onExit(listener: (code: ExitCode) => void) {
    this.exitListeners.add(listener);
    if (this.exit) listener(this.exit.code);
    return () => {
      this.exitListeners.delete(listener);
    };
  }

  write(data: string) {
    pty.write(this.id, data).catch(ignore);
  }

  resize(cols: number, rows: number) {
    pty.resize(this.id, cols, rows).catch(ignore);
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    pty.kill(this.id).catch(ignore);
    this.unlisten.forEach((u) => u());
    this.unlisten = [];
  }
}

/**
 * Starts a shell. The subscriptions are in place before the spawn, and events are held until the
 * id is known: a shell may print its prompt before pty_spawn has answered.
 */
export async function connect(options: ConnectOptions): Promise<TerminalSession> {
  const channel = new Channel();
  let held: (DataEvent | (ExitEvent & { exit: true }))[] | null = [];
  const unlisten = await Promise.all([
    pty.onData((e) => {
      if (held) held.push(e);
      else if (e.id === channel.id) channel.deliver(e.data);
    }),
    pty.onExit((e) => {
      if (held) held.push({ ...e, exit: true });
      else if (e.id === channel.id) channel.exited(e.code ?? null);
    }),
  ]);
  try {
    channel.id = await pty.spawn({
      cwd: options.cwd ?? null,
      shell: options.shell ?? null,
      cols: options.cols ?? 80,
      rows: options.rows ?? 24,
    });
  } catch (error) {
    unlisten.forEach((u) => u());
    throw error;
  }
  const early = held;
  held = null;
  for (const e of early) {
    if (e.id !== channel.id) continue;
    if ('exit' in e) channel.exited(e.code ?? null);
    else channel.deliver(e.data);
  }
  channel.adopt(unlisten);
  return channel;
}

/**
 * Joins a running session: subscribe first, then take the snapshot; held events that the snapshot
 * already covers (offset below its end) are dropped, so every byte shows once.
 */
export async function attach(id: string): Promise<TerminalSession> {
  const channel = new Channel();
  channel.id = id;
  let held: DataEvent[] | null = [];
  // An exit that comes while the snapshot is on its way waits for the output before it.
  let heldExit: { code: ExitCode } | null = null;
  const unlisten = await Promise.all([
    pty.onData((e) => {
      if (e.id !== id) return;
      if (held) held.push(e);
      else channel.deliver(e.data);
    }),
    pty.onExit((e) => {
      if (e.id !== id) return;
      if (held) heldExit = { code: e.code ?? null };
      else channel.exited(e.code ?? null);
    }),
  ]);
  channel.adopt(unlisten);
  let snapshotEnded = false;
  try {
    const snapshot = await pty.snapshot(id);
    snapshotEnded = !snapshot.alive;
    channel.deliver(snapshot.data);
    for (const e of held) {
      if (typeof e.offset !== 'number' || e.offset >= snapshot.end) channel.deliver(e.data);
    }
  } catch {
    for (const e of held) channel.deliver(e.data);
  }
  held = null;
  if (heldExit) channel.exited((heldExit as { code: ExitCode }).code);
  else if (snapshotEnded) channel.exited(null);
  return channel;
}
