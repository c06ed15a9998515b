import { afterEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { useDevLogStore } from '../ipc/devlog';
import { useDeskStore } from '../desk/deskStore';
import { CLOSE_WAIT_MS, checkForUpdates } from './updateCheck';

const log = () => useDevLogStore.getState().entries.map((e) => `${e.level} ${e.message}`);
const window = (id: string) => ({
  id,
  pid: 1,
  openedAt: 0,
  root: null,
  name: id,
  conversations: 0,
  working: 0,
  waiting: 0,
  ready: true,
});

afterEach(() => {
  vi.useRealTimers();
  useDevLogStore.setState({ entries: [] });
  useDeskStore.setState({ windows: [], me: null, notice: null });
});

describe('check for updates', () => {
  it('says when nothing is newer, and when the check fails', async () => {
    installFakeBridge({
      update_available: () => null,
      desk_windows: () => ({ me: 'a', windows: [window('a')] }),
    });
    await checkForUpdates();
    installFakeBridge({
      update_available: () => {
        throw 'network error: down';
      },
    });
    await checkForUpdates();
    expect(log()).toEqual([
      'info Checking for updates…',
      "info You're on the latest version.",
      'info Checking for updates…',
      'warn Update check failed: network error: down',
    ]);
  });

  it('asks once, closes the other window, then installs', async () => {
    vi.useFakeTimers();
    let listed = [window('a'), window('b')];
    const fake = installFakeBridge({
      update_available: () => '1.49.0',
      desk_windows: () => ({ me: 'a', windows: listed }),
      'plugin:dialog|message': () => 'Update',
      desk_close_others: () => {
        listed = [window('a')];
        return null;
      },
      check_for_updates: () => 'installed',
    });
    const done = checkForUpdates();
    for (let i = 0; i < 20; i++) {
      await flush();
      vi.advanceTimersByTime(400);
    }
    await done;
    const asked = fake.calls.filter((c) => c.cmd === 'plugin:dialog|message');
    expect(asked).toHaveLength(1);
    expect(asked[0].args.message).toBe(
      'Scrivlet 1.49.0 is ready. Installing it closes all 2 Scrivlet windows. Each one saves first, and asks if a file has unsaved changes; they open again after the update.',
    );
    expect(asked[0].args.title).toBe('Update Scrivlet');
    expect(fake.names()).toContain('check_for_updates');
    expect(log().slice(-2)).toEqual(['info Installing 1.49.0…', 'info installed']);
  });

  it('ends on "Not now", and forgets the windows to reopen when the install fails', async () => {
    vi.useFakeTimers();
    let listed = [window('a'), window('b'), window('c')];
    let answer = 'Not now';
    const fake = installFakeBridge({
      update_available: () => '1.49.0',
      desk_windows: () => ({ me: 'a', windows: listed }),
      'plugin:dialog|message': () => answer,
      desk_close_others: () => {
        listed = [window('a')];
        return null;
      },
      check_for_updates: () => {
        throw "the update package's signature does not verify";
      },
    });
    const run = async () => {
      const done = checkForUpdates();
      for (let i = 0; i < 20; i++) {
        await flush();
        vi.advanceTimersByTime(400);
      }
      await done;
    };
    await run();
    expect(fake.calls.find((c) => c.cmd === 'plugin:dialog|message')!.args.message).toContain(
      'Installing it closes all 3 Scrivlet windows.',
    );
    expect(fake.names()).not.toContain('desk_close_others');
    expect(fake.names()).not.toContain('check_for_updates');

    answer = 'Update';
    await run();
    const after = fake.names().slice(fake.names().indexOf('desk_close_others'));
    expect(after).toContain('check_for_updates');
    expect(after.indexOf('desk_forget_reopen')).toBeGreaterThan(after.indexOf('check_for_updates'));
    expect(log().slice(-2)).toEqual([
      'info Installing 1.49.0…',
      "warn Update failed: the update package's signature does not verify",
    ]);
  });

  it('gives up when a window stays open for a minute', async () => {
    vi.useFakeTimers();
    const fake = installFakeBridge({
      update_available: () => '1.49.0',
      desk_windows: () => ({ me: 'a', windows: [window('a'), window('b')] }),
      'plugin:dialog|message': () => 'Update',
    });
    const done = checkForUpdates();
    for (let i = 0; i < CLOSE_WAIT_MS / 400 + 5; i++) {
      await flush();
      vi.advanceTimersByTime(400);
    }
    await done;
    expect(fake.names()).toContain('desk_forget_reopen');
    expect(fake.names()).not.toContain('check_for_updates');
    expect(useDeskStore.getState().notice).toContain('Another Scrivlet window is still open');
  });
});
