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
