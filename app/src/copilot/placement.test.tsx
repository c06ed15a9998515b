import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, flush, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useDevLogStore } from '../ipc/devlog';
import { useCopilotStore, IDLE_CLOSE_MS } from './copilotStore';
import { followPlacement } from './sync';
import CopilotColumn from './CopilotColumn';

type Bounds = { x: number; y: number; width: number; height: number };
const boundsSent = (bridge: FakeBridge) =>
  bridge.calls.filter((c) => c.cmd === 'copilot_set_bounds').map((c) => c.args.bounds as Bounds);
const logged = () => useDevLogStore.getState().entries.map((e) => e.message);

/** Lets timers and the promise callbacks they start run. */
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

let rect: Bounds;

beforeEach(() => {
  resetStores();
  vi.useFakeTimers();
  window.innerWidth = 1200;
  window.innerHeight = 800;
  rect = { x: 800.4, y: 36.6, width: 399.5, height: 700.2 };
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(
    () =>
      ({
        left: rect.x,
        top: rect.y,
        width: rect.width,
        height: rect.height,
      }) as DOMRect,
  );
});

afterEach(() => {
  vi.useRealTimers();
});

describe('placing the pane', () => {
  it('loads the pane at the right edge below the title bar, parked under overlays, then parks it', async () => {
    let signedIn = 'unknown';
    const bridge = installFakeBridge({ copilot_signed_in: () => signedIn });
    const bar = document.body.appendChild(document.createElement('header'));
    bar.className = 'titlebar';
    rect = { x: 0, y: 0, width: 1200, height: 36 };
    try {
      useCopilotStore.setState({ open: true, overlays: [], width: 500 });
      void useCopilotStore.getState().sync(null);
      await advance(0);
      expect(bridge.calls[0]).toEqual({
        cmd: 'copilot_open',
        args: { bounds: { x: 700, y: 36, width: 500, height: 764 } },
      });
      // While the page loads the placement waits, even for a visible column, but every overlay
      // still parks the pane and its closing brings it back.
      await useCopilotStore.getState().sync({ x: 1, y: 2, width: 3, height: 4 });
      await advance(800);
      expect(boundsSent(bridge)).toEqual([]);
      act(() => useCopilotStore.getState().setOverlay('palette', true));
      act(() => useCopilotStore.getState().setOverlay('palette', false));
      await advance(400);
      signedIn = 'no';
      await advance(400);
      expect(boundsSent(bridge)).toEqual([
        { x: -20000, y: 36, width: 500, height: 764 },
        { x: 700, y: 36, width: 500, height: 764 },
        { x: -20000, y: 36, width: 500, height: 764 },
      ]);
      expect(logged()).toContain('the Copilot page is up (signed in: no)');
      expect(useCopilotStore.getState().loading).toBe(false);
    } finally {
      bar.remove();
    }
  });

  it('opens a pane parked under an overlay, and a page that fails to load stays parked', async () => {
    const bridge = installFakeBridge({ copilot_signed_in: () => 'unknown' });
    useCopilotStore.setState({ open: true, overlays: ['palette'], width: 500 });
    void useCopilotStore.getState().sync(null);
    await advance(0);
    expect(bridge.calls[0]).toEqual({
      cmd: 'copilot_open',
      args: { bounds: { x: -20000, y: 0, width: 500, height: 800 } },
    });
    await act(() => useCopilotStore.getState().loadFailed('Could not connect: Connection refused'));
    await advance(400);
    act(() => useCopilotStore.getState().setOverlay('palette', false));
    await useCopilotStore.getState().sync({ x: 800, y: 40, width: 400, height: 700 });
    await advance(400);
    expect(boundsSent(bridge).every((b) => b.x === -20000)).toBe(true);
    expect(useCopilotStore.getState()).toMatchObject({
      loading: false,
      notice: {
        kind: 'error',
        text: 'The Copilot page could not load: Could not connect: Connection refused',
      },
    });
  });

  it('rounds the bounds, sends only changed ones, parks when not visible and only for its owner', async () => {
    const bridge = installFakeBridge({ copilot_signed_in: () => 'yes' });
    useCopilotStore.setState({ open: true });
    const store = useCopilotStore.getState();
    await store.sync({ x: 10.4, y: 20.6, width: 300.2, height: 0.3 });
    expect(bridge.calls[0].args.bounds).toEqual({ x: 10, y: 21, width: 300, height: 1 });
    await store.sync({ x: 10.1, y: 21.2, width: 299.9, height: 0.2 });
    expect(boundsSent(bridge)).toEqual([]);
    await store.sync({ x: 11, y: 21, width: 300, height: 600 });
    await store.sync(null);
    await store.sync(null);
    expect(boundsSent(bridge)).toEqual([
      { x: 11, y: 21, width: 300, height: 600 },
      { x: -20000, y: 21, width: 300, height: 600 },
    ]);
    store.claim('agent-stage');
    await store.sync({ x: 0, y: 0, width: 10, height: 10 });
    expect(boundsSent(bridge)).toHaveLength(2);
  });

  it('a failed open says why', async () => {
    const bridge = installFakeBridge({
      copilot_open: () => {
        throw 'no main window to dock the Copilot pane in';
      },
    });
    useCopilotStore.setState({ open: true });
    await useCopilotStore.getState().sync({ x: 0, y: 0, width: 400, height: 400 });
    expect(useCopilotStore.getState().notice?.text).toBe(
      'Could not open the Copilot pane: no main window to dock the Copilot pane in',
    );
    expect(useCopilotStore.getState().native).toBe(false);
    // Not tried again on every frame: only when the column is opened again.
    await useCopilotStore.getState().sync({ x: 0, y: 0, width: 400, height: 400 });
    expect(bridge.names()).toEqual(['copilot_open']);
    await useCopilotStore.getState().closePane();
    useCopilotStore.getState().openPane();
    await useCopilotStore.getState().sync({ x: 0, y: 0, width: 400, height: 400 });
    expect(bridge.names()).toEqual(['copilot_open', 'copilot_open']);
  });

  it('marks the first open of the pane for diagnostics, once per page, and not a failed one', async () => {
    let fail = true;
    const bridge = installFakeBridge({
      copilot_open: () => {
        if (fail) throw 'no main window';
        return null;
      },
      diag_mark: () => {
        throw 'not in diagnose mode';
      },
    });
    const marks = () => bridge.calls.filter((c) => c.cmd === 'diag_mark').map((c) => c.args);
    const openOnce = async () => {
      useCopilotStore.getState().openPane();
      await useCopilotStore.getState().sync({ x: 0, y: 0, width: 400, height: 400 });
      await flush();
      await useCopilotStore.getState().closePane();
    };
    await openOnce();
    expect(marks()).toEqual([]);
    fail = false;
    await openOnce();
    await openOnce();
    expect(bridge.names().filter((n) => n === 'copilot_open')).toHaveLength(3);
    expect(marks()).toEqual([{ name: 'copilot pane opened' }]);
  });

  it('follows the column for 420 ms after a change and 120 ms after a drag move', async () => {
    const bridge = installFakeBridge({ copilot_signed_in: () => 'yes' });
    useCopilotStore.setState({ open: true, native: true, signedIn: 'yes' });
    const host = document.createElement('div');
    const stop = followPlacement(() => host, []);
    await advance(50);
    expect(boundsSent(bridge)).toEqual([{ x: 800, y: 37, width: 400, height: 700 }]);

    rect = { ...rect, width: 350 };
    await advance(300);
    expect(boundsSent(bridge).at(-1)?.width).toBe(350);
    await advance(200);
    rect = { ...rect, width: 360 };
    await advance(500);
    expect(boundsSent(bridge).at(-1)?.width).toBe(350);

    // A move without a button held is no drag.
    window.dispatchEvent(new MouseEvent('pointermove', { buttons: 0 }));
    await advance(50);
    expect(boundsSent(bridge).at(-1)?.width).toBe(350);
    window.dispatchEvent(new MouseEvent('pointermove', { buttons: 1 }));
    await advance(60);
    expect(boundsSent(bridge).at(-1)?.width).toBe(360);
    await advance(200);
    rect = { ...rect, width: 370 };
    await advance(200);
    expect(boundsSent(bridge).at(-1)?.width).toBe(360);

    // A store change opens the window again; an overlay parks the pane.
    act(() => useCopilotStore.getState().setOverlay('palette', true));
    await advance(50);
    expect(boundsSent(bridge).at(-1)).toEqual({ x: -20000, y: 37, width: 360, height: 700 });
    act(() => useCopilotStore.getState().setOverlay('palette', false));
    await advance(50);
    expect(boundsSent(bridge).at(-1)?.width).toBe(370);

    stop();
    await advance(0);
    expect(boundsSent(bridge).at(-1)?.x).toBe(-20000);
  });

  it('the column shows "Opening Copilot…" until the pane exists, then docks it', async () => {
    let opened: (v: unknown) => void = () => {};
    const bridge = installFakeBridge({
      copilot_open: () => new Promise((done) => (opened = done)),
      copilot_signed_in: () => 'yes',
    });
    useCopilotStore.setState({ open: true });
    const view = render(<CopilotColumn />);
    await advance(20);
    expect(view.getByText('Opening Copilot…')).toBeTruthy();
    expect(bridge.calls[0]).toMatchObject({ cmd: 'copilot_open', args: { bounds: { x: 800 } } });
    await act(async () => {
      opened(null);
      await flush();
    });
    expect(view.queryByText('Opening Copilot…')).toBeNull();
  });
});

describe('closing', () => {
  it('parks a held pane when the column closes, and closes it once nobody holds it', async () => {
    const bridge = installFakeBridge();
    useCopilotStore.setState({
      open: true,
      native: true,
      sentBounds: { x: 5, y: 5, width: 400, height: 400 },
      holds: ['c1', 'c2'],
    });
    await useCopilotStore.getState().closePane();
    expect(logged()).toContain('column closed; the pane stays open for 2 conversation(s)');
    expect(boundsSent(bridge)).toEqual([{ x: -20000, y: 5, width: 400, height: 400 }]);
    expect(bridge.names()).not.toContain('copilot_close');
    useCopilotStore.setState({ holds: [], open: true, signedIn: 'yes' });
    await useCopilotStore.getState().closePane();
    expect(bridge.names()).toContain('copilot_close');
    expect(useCopilotStore.getState()).toMatchObject({ native: false, signedIn: null });
  });

  it('closes an idle pane after 5 minutes, and not while anything needs it', async () => {
    const bridge = installFakeBridge();
    useCopilotStore.setState({ native: true, open: false, signedIn: 'yes' });
    await advance(IDLE_CLOSE_MS - 1000);
    // A hold in the meantime starts the count again once released.
    useCopilotStore.getState().hold('c1');
    await advance(5000);
    useCopilotStore.getState().release('c1');
    await advance(IDLE_CLOSE_MS - 1);
    expect(bridge.names()).not.toContain('copilot_close');
    await advance(1);
    expect(bridge.names()).toEqual(['copilot_close']);
    expect(logged()).toContain('the pane was idle and is closed; the next Copilot turn reopens it');
    expect(useCopilotStore.getState().native).toBe(false);
  });

  it.each([
    ['signed out', { signedIn: 'no' as const }],
    ['the column open', { open: true }],
    ['claimed by the stage', { owner: 'agent-stage' }],
    ['sending', { sending: true }],
  ])('keeps an idle pane with %s', async (_what, state) => {
    const bridge = installFakeBridge();
    useCopilotStore.setState({ native: true, open: false, signedIn: 'yes', ...state });
    await advance(IDLE_CLOSE_MS + 1000);
    expect(bridge.names()).not.toContain('copilot_close');
  });
});

describe('making sure the page loaded', () => {
  it('shows a parked pane that never loaded until signed-in answers, then parks it again', async () => {
    let answer = 'unknown';
    const bridge = installFakeBridge({ copilot_signed_in: () => answer });
    useCopilotStore.setState({
      native: true,
      sentBounds: { x: -20000, y: 0, width: 460, height: 800 },
    });
    const done = useCopilotStore.getState().ensurePane();
    await advance(0);
    expect(boundsSent(bridge)).toEqual([{ x: 740, y: 0, width: 460, height: 800 }]);
    expect(logged()).toContain(
      'the pane was parked and its page had not loaded — showing it until it does',
    );
    await advance(800);
    answer = 'yes';
    await advance(400);
    expect(await done).toBe(true);
    expect(boundsSent(bridge).at(-1)).toEqual({ x: -20000, y: 0, width: 460, height: 800 });
  });

  it('gives up after 45 s and says so', async () => {
    installFakeBridge({ copilot_signed_in: () => 'unknown' });
    useCopilotStore.setState({ native: true, sentBounds: null });
    const done = useCopilotStore.getState().ensureLoaded();
    await advance(46_000);
    await done;
    expect(logged()).toContain('the Copilot page did not come up within 45s');
  });

  it('keeps the width between 340 and 80 % of the window, stored across starts', () => {
    const store = useCopilotStore.getState();
    store.setWidth(100);
    expect(useCopilotStore.getState().width).toBe(340);
    store.setWidth(5000);
    expect(useCopilotStore.getState().width).toBe(960);
    expect(window.localStorage.getItem('qor.copilot.width')).toBe('960');
  });
});
