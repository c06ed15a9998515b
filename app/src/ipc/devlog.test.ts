import { beforeEach, describe, expect, it } from 'vitest';
import { DEV_LOG_LIMIT, initDevLogListeners, logEvent, logFailure, useDevLogStore } from './devlog';
import { installFakeBridge } from '../test/fakeBridge';

describe('dev log', () => {
  beforeEach(() => useDevLogStore.setState({ entries: [], nextId: 1 }));

  it('keeps the newest 500 entries and keeps counting ids after a clear', () => {
    for (let i = 1; i <= DEV_LOG_LIMIT + 1; i++) logEvent('app', 'info', `line ${i}`);
    let { entries } = useDevLogStore.getState();
    expect(entries).toHaveLength(500);
    expect(entries[0]).toMatchObject({ id: 2, message: 'line 2' });
    expect(entries[499]).toMatchObject({ id: 501, message: 'line 501' });

    useDevLogStore.getState().clear();
    logEvent('app', 'warn', 'after clear');
    ({ entries } = useDevLogStore.getState());
    expect(entries).toEqual([
      expect.objectContaining({ id: 502, level: 'warn', message: 'after clear' }),
    ]);
  });

  it('merges qor:log records from the desktop program until unsubscribed', async () => {
    const fake = installFakeBridge();
    const unlisten = await initDevLogListeners();
    fake.emit('qor:log', {
      ts: 42,
      category: 'startup',
      level: 'info',
      message: 'ready in 120 ms',
    });
    unlisten();
    fake.emit('qor:log', { ts: 43, category: 'app', level: 'info', message: 'not merged' });
    expect(useDevLogStore.getState().entries).toEqual([
      { id: 1, ts: 42, category: 'startup', level: 'info', message: 'ready in 120 ms' },
    ]);
  });

  it('logs a failure let pass with what failed and why, and resolves as if nothing failed', async () => {
    const failures = [Promise.reject('no session with that id'), Promise.reject(new Error('gone'))];
    const answers = await Promise.all([
      failures[0].catch(logFailure('agent', 'stop the session')),
      failures[1].catch(logFailure('window', 'set the window title')),
    ]);
    expect(answers).toEqual([undefined, undefined]);
    expect(useDevLogStore.getState().entries.map((e) => [e.category, e.level, e.message])).toEqual([
      ['agent', 'warn', 'could not stop the session: no session with that id'],
      ['window', 'warn', 'could not set the window title: gone'],
    ]);
  });
});
