import { describe, expect, it } from 'vitest';
import { installFakeBridge, flush } from '../test/fakeBridge';
import { startDiagResponder, useDiagStore } from './diagStore';

describe('diagnostics responder', () => {
  it('pongs at once and on every ping, and reads the start mode', async () => {
    const fake = installFakeBridge({
      diag_mode: () => 'safe',
      diag_pong: () => {
        throw 'ignored';
      },
    });
    const unlisten = await startDiagResponder();
    fake.emit('diag:ping');
    fake.emit('diag:ping');
    await flush();
    expect(fake.names().filter((n) => n === 'diag_pong')).toHaveLength(3);
    expect(useDiagStore.getState().mode).toBe('safe');
    unlisten?.();
    expect(fake.listenerCount('diag:ping')).toBe(0);
  });
});
