import { afterEach, describe, expect, it, vi } from 'vitest';
import { useAgentLayoutStore } from './layoutStore';

const layout = () => useAgentLayoutStore.getState();

describe('the layout kept in local storage', () => {
  afterEach(() => window.localStorage.clear());

  it.each([
    [{}, { width: 520, follow: true, focusMode: false, stageSplit: 0.6, sidebarOpen: true }],
    [
      {
        'qor.agent.width': '200',
        'qor.agent.follow': '0',
        'qor.agent.focus': '1',
        'qor.agent.split': '0.9',
        'qor.agent.sidebar': '0',
      },
      { width: 520, follow: false, focusMode: true, stageSplit: 0.6, sidebarOpen: false },
    ],
    [
      { 'qor.agent.width': '700', 'qor.agent.split': '0.333' },
      { width: 700, stageSplit: 0.333 },
    ],
  ])('reads %j', async (stored, want) => {
    for (const [k, v] of Object.entries(stored)) window.localStorage.setItem(k, v);
    vi.resetModules();
    const fresh = await import('./layoutStore');
    expect(fresh.useAgentLayoutStore.getState()).toMatchObject(want);
  });

  it('clamps the width to 340 and three quarters of the window, and writes what it kept', () => {
    window.innerWidth = 1000;
    layout().setWidth(100);
    expect(layout().width).toBe(340);
    layout().setWidth(900.4);
    expect(layout().width).toBe(750);
    expect(window.localStorage.getItem('qor.agent.width')).toBe('750');
    layout().setStageSplit(0.12345);
    expect(window.localStorage.getItem('qor.agent.split')).toBe('0.250');
  });
});

describe('agent mode following the agent', () => {
  afterEach(() => layout().setFocus(false));

  it('names the focus layout by the phase, and leaves the docked panel alone', () => {
    layout().followPhase('working');
    expect(layout().layout).toBe('docked');
    layout().setFocus(true);
    for (const [phase, name] of [
      ['working', 'focus-working'],
      ['needs', 'focus-needs'],
      ['waiting', 'focus-waiting'],
      ['none', 'focus'],
    ] as const) {
      layout().followPhase(phase);
      expect(layout().layout).toBe(name);
    }
  });
});

// The welcome screen's recent folders moved when the panel opened a moment after the first frame:
// the panel is now in place from the first frame on the agentFirst setting the last window read.
describe('the panel at start', () => {
  afterEach(() => window.localStorage.clear());

  it.each([
    // remembered setting, setting read, open in the first frame, open once read
    [null, true, true, true],
    [null, false, true, false],
    ['1', false, true, false],
    ['0', false, false, false],
    ['0', true, false, true],
  ])('remembered %j, read %j: open %j, then %j', async (remembered, read, first, settled) => {
    if (remembered !== null) window.localStorage.setItem('qor.agent.first', remembered);
    vi.resetModules();
    const { useAgentLayoutStore: fresh } = await import('./layoutStore');
    expect(fresh.getState().panelOpen).toBe(first);
    fresh.getState().settleStartPanel(read);
    expect(fresh.getState().panelOpen).toBe(settled);
    expect(window.localStorage.getItem('qor.agent.first')).toBe(read ? '1' : '0');
  });

  it('leaves a panel someone opened or closed before the setting was read as it is', async () => {
    vi.resetModules();
    const { useAgentLayoutStore: fresh } = await import('./layoutStore');
    fresh.getState().closePanel();
    fresh.getState().openPanel();
    fresh.getState().settleStartPanel(false);
    expect(fresh.getState().panelOpen).toBe(true);
  });
});
