import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useConversationStore } from '../agent/conversationStore';
import type { Conversation } from '../agent/types';
import { startCountsReporter } from './conversationCounts';
import { focusIfOpenElsewhere, initDeskListeners, openInNewWindow } from './desk';
import { rootKey, useDeskStore, type WindowInfo } from './deskStore';

const windowInfo = (id: string, root: string | null, name = 'App'): WindowInfo => ({
  id,
  pid: 1,
  openedAt: 0,
  root,
  name,
  conversations: 0,
  working: 0,
  waiting: 0,
  ready: true,
});
const deskStore = () => useDeskStore.getState();
const notFound = () => {
  throw 'The command `desk_where` is not available yet.';
};

describe('desk', () => {
  beforeEach(resetStores);
  afterEach(() => vi.useRealTimers());

  it('compares roots with their case on Linux and without it only for Windows paths', () => {
    expect(rootKey('/srv/App/')).toBe('/srv/App');
    expect(rootKey('/')).toBe('/');
    expect(rootKey('C:\\Srv\\App\\')).toBe('c:/srv/app');
    deskStore().apply({
      me: 'me',
      windows: [windowInfo('me', '/w'), windowInfo('o', '/srv/App')],
    });
    expect(deskStore().holderOf('/srv/App/')?.id).toBe('o');
    expect(deskStore().holderOf('/srv/app')).toBeUndefined();
    expect(deskStore().holderOf('/w')).toBeUndefined(); // this window is not "another"
  });

  it('the notice clears 5 s after the last call', async () => {
    vi.useFakeTimers();
    deskStore().say('one');
    await vi.advanceTimersByTimeAsync(4000);
    deskStore().say('two');
    await vi.advanceTimersByTimeAsync(4000);
    expect(deskStore().notice).toBe('two');
    await vi.advanceTimersByTimeAsync(1000);
    expect(deskStore().notice).toBeNull();
  });

  it('switches to the window holding a folder, and a desk that fails counts as none', async () => {
    const fake = installFakeBridge({ desk_where: () => 'o', desk_focus: notFound });
    deskStore().apply({ me: 'me', windows: [windowInfo('o', '/w', 'Shop')] });
    expect(await focusIfOpenElsewhere('/w')).toBe(true);
    expect(fake.calls[1]).toEqual({ cmd: 'desk_focus', args: { window: 'o' } });
    expect(deskStore().notice).toBe('Shop is open in another window — switched to it.');
    deskStore().apply({ windows: [] });
    await focusIfOpenElsewhere('/w');
    expect(deskStore().notice).toBe('That folder is open in another window — switched to it.');

    installFakeBridge({ desk_where: notFound });
    expect(await focusIfOpenElsewhere('/w')).toBe(false);
  });

  it('opens a new window, or says why it could not', async () => {
    const fake = installFakeBridge({
      desk_open_window: () => {
        throw 'safe mode does not open other windows; restart normally to use several';
      },
    });
    await openInNewWindow(null);
    expect(fake.calls).toEqual([{ cmd: 'desk_open_window', args: { path: null, wait: false } }]);
    expect(deskStore().notice).toBe(
      'Could not open a new window: safe mode does not open other windows; restart normally to use several',
    );
    deskStore().apply({ me: 'me', windows: [windowInfo('o', '/w')] });
    await openInNewWindow('/w/');
    expect(fake.calls.at(-1)).toEqual({ cmd: 'desk_focus', args: { window: 'o' } });
  });

  it('follows the window list, reads the launch, and reports counts only when they change', async () => {
    vi.useFakeTimers();
    const launch = { window: 'me', first: true, workspace: null, newWindow: false };
    const fake = installFakeBridge({
      desk_launch: () => launch,
      desk_windows: () => ({ me: 'me', windows: [windowInfo('me', null)] }),
    });
    const stop = await initDeskListeners();
    const stopCounts = startCountsReporter();
    await flush();
    expect(deskStore().launch).toEqual(launch);
    expect(deskStore().me).toBe('me');
    const updates = () => fake.calls.filter((c) => c.cmd === 'desk_update').map((c) => c.args);
    expect(updates()).toEqual([{ conversations: 0, working: 0, waiting: 0 }]);

    const conversation = (status: string, pending = 0) =>
      ({
        id: status + pending,
        status,
        pendingEdits: Array(pending).fill({}),
        pendingCommands: [],
      }) as unknown as Conversation;
    useConversationStore.setState({
      conversations: [conversation('busy'), conversation('idle', 1)],
    });
    useConversationStore.setState({
      conversations: [conversation('starting'), conversation('idle', 1)],
    });
    await vi.advanceTimersByTimeAsync(300);
    expect(updates().at(-1)).toEqual({ conversations: 2, working: 1, waiting: 1 });
    useConversationStore.setState({ activeId: 'x' });
    await vi.advanceTimersByTimeAsync(300);
    expect(updates()).toHaveLength(2); // the same three numbers are not sent again

    fake.emit('desk:windows', { me: 'me', windows: [windowInfo('o', '/v')] });
    expect(deskStore().holderOf('/v')?.id).toBe('o');
    stop();
    stopCounts();
    expect(fake.listenerCount('desk:windows')).toBe(0);
    expect(fake.listenerCount('desk:settings-changed')).toBe(0);
  });

  it('a desk that is not there leaves the launch empty', async () => {
    installFakeBridge({ desk_launch: notFound, desk_windows: notFound, desk_update: notFound });
    const stop = await initDeskListeners();
    await flush();
    expect(deskStore().launch).toBeNull();
    stop();
  });
});
