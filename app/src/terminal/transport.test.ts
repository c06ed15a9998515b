import { beforeEach, describe, expect, it } from 'vitest';
import { flush, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { attach, connect, type TerminalSession } from './transport';

// What a session handed to its listeners, in order.
function record(session: TerminalSession) {
  const seen: string[] = [];
  session.onData((d) => seen.push(d));
  session.onExit((code) => seen.push(`exit:${code}`));
  return seen;
}

// A command answer the test releases by hand.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('connect', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });

  it('keeps output that arrives before pty_spawn answers and filters other sessions', async () => {
    const spawn = deferred<string>();
    bridge.handlers.pty_spawn = () => spawn.promise;
    const connecting = connect({ kind: 'local', cwd: '/work', shell: null });
    await flush();
    bridge.emit('pty:data', { id: 's1', data: 'prompt$ ', offset: 0 });
    bridge.emit('pty:data', { id: 'other', data: 'not mine', offset: 0 });
    spawn.resolve('s1');
    const session = await connecting;
    bridge.emit('pty:data', { id: 's1', data: 'ls', offset: 8 });

    // Nobody listened yet: the first listener gets everything kept, as one piece.
    const seen = record(session);
    expect(seen).toEqual(['prompt$ ls']);
    bridge.emit('pty:exit', { id: 'other', code: null });
    bridge.emit('pty:exit', { id: 's1', code: null });
    expect(seen).toEqual(['prompt$ ls', 'exit:null']);
    expect(bridge.calls[0]).toEqual({
      cmd: 'pty_spawn',
      args: { cwd: '/work', shell: null, cols: 80, rows: 24 },
    });
  });

  it('writes, resizes and closes by id, ignoring failures, and stops listening on close', async () => {
    bridge.handlers.pty_spawn = () => 's1';
    bridge.handlers.pty_write = () => {
      throw 'sending on a closed channel';
    };
    const session = await connect({ kind: 'local', cols: 120, rows: 30 });
    const seen = record(session);
    session.write('echo hi\r');
    session.resize(100, 40);
    session.close();
    await flush();
    expect(bridge.calls.slice(1)).toEqual([
      { cmd: 'pty_write', args: { id: 's1', data: 'echo hi\r' } },
      { cmd: 'pty_resize', args: { id: 's1', cols: 100, rows: 40 } },
      { cmd: 'pty_kill', args: { id: 's1' } },
    ]);
    expect(bridge.listenerCount('pty:data')).toBe(0);
    expect(bridge.listenerCount('pty:exit')).toBe(0);
    bridge.emit('pty:data', { id: 's1', data: 'late', offset: 0 });
    expect(seen).toEqual([]);
  });

  it('rejects when the spawn fails and leaves no subscription behind', async () => {
    bridge.handlers.pty_spawn = () => {
      throw 'invalid args `rows` for command `pty_spawn`: command pty_spawn missing required key rows';
    };
    await expect(connect({ kind: 'local' })).rejects.toMatch(/missing required key rows/);
    expect(bridge.listenerCount('pty:data')).toBe(0);
  });
});

describe('attach', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });

  it('shows each byte once: the snapshot, then only the held events at or past its end', async () => {
    const snapshot = deferred<{ data: string; end: number; alive: boolean }>();
    bridge.handlers.pty_snapshot = () => snapshot.promise;
    const attaching = attach('a1');
    await flush();
    expect(bridge.calls).toEqual([{ cmd: 'pty_snapshot', args: { id: 'a1' } }]);
    // Output goes on while the snapshot is on its way.
    bridge.emit('pty:data', { id: 'a1', data: 'world', offset: 6 }); // already in the snapshot
    bridge.emit('pty:data', { id: 'a1', data: '!', offset: 11 });
    bridge.emit('pty:data', { id: 'a1', data: '?' }); // no offset: kept
    bridge.emit('pty:data', { id: 'b2', data: 'other', offset: 11 });
    snapshot.resolve({ data: 'hello world', end: 11, alive: true });
    const session = await attaching;
    const seen = record(session);
    bridge.emit('pty:data', { id: 'a1', data: '+', offset: 13 });
    expect(seen.join('')).toBe('hello world!?+');
  });

  it('an exit during the snapshot comes after the output it follows', async () => {
    const snapshot = deferred<{ data: string; end: number; alive: boolean }>();
    bridge.handlers.pty_snapshot = () => snapshot.promise;
    const attaching = attach('a1');
    await flush();
    const seenEarly: string[] = [];
    bridge.emit('pty:exit', { id: 'a1', code: null });
    snapshot.resolve({ data: 'done', end: 4, alive: false });
    const session = await attaching;
    session.onData((d) => seenEarly.push(d));
    session.onExit((code) => seenEarly.push(`exit:${code}`));
    expect(seenEarly).toEqual(['done', 'exit:null']);
  });

  it('a session that ended before attaching counts as exited, for late exit listeners too', async () => {
    bridge.handlers.pty_snapshot = () => ({ data: 'last words', end: 10, alive: false });
    const session = await attach('a1');
    expect(record(session)).toEqual(['last words', 'exit:null']);
    const late: unknown[] = [];
    session.onExit((code) => late.push(code));
    expect(late).toEqual([null]);
  });

  it('delivers everything held when the snapshot fails', async () => {
    const snapshot = deferred<{ data: string; end: number; alive: boolean }>();
    bridge.handlers.pty_snapshot = () => snapshot.promise;
    const attaching = attach('a1');
    await flush();
    bridge.emit('pty:data', { id: 'a1', data: 'a', offset: 0 });
    bridge.emit('pty:data', { id: 'a1', data: 'b', offset: 1 });
    snapshot.reject('PTY session not found');
    const session = await attaching;
    expect(record(session)).toEqual(['ab']);
  });

  it('later data goes to every listener', async () => {
    bridge.handlers.pty_snapshot = () => ({ data: '', end: 0, alive: true });
    const session = await attach('a1');
    const first = record(session);
    const second = record(session);
    bridge.emit('pty:data', { id: 'a1', data: 'x', offset: 0 });
    expect(first).toEqual(['x']);
    expect(second).toEqual(['x']);
  });
});
