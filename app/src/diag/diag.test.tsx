import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { flush, installFakeBridge } from '../test/fakeBridge';
import {
  DIAG_POLL_MS,
  startDiagResponder,
  stopDiagPollingForTests,
  useDiagStore,
  type DiagMode,
} from '../stores/diagStore';
import { StallBanner } from './StallBanner';
import { useCopilotStore } from '../stores/copilotStore';
import { DiagPanel, diagLine } from './DiagPanel';

const record = {
  whenMs: 1_700_000_000_000,
  dir: '/d/stall-1',
  report: '/d/r.txt',
  why: 'w',
  seen: false,
};

afterEach(() => {
  stopDiagPollingForTests();
  vi.useRealTimers();
  useDiagStore.setState({
    mode: 'normal',
    stall: null,
    status: null,
    state: null,
    panelShown: true,
  });
});

describe('stall banner', () => {
  it('offers the other modes only', () => {
    for (const [mode, safe, diagnose] of [
      ['normal', true, true],
      ['safe', false, true],
      ['diagnose', true, false],
    ] as [DiagMode, boolean, boolean][]) {
      useDiagStore.setState({ mode, stall: record });
      const { unmount } = render(<StallBanner />);
      expect(!!screen.queryByText('Restart in safe mode')).toBe(safe);
      expect(!!screen.queryByText('Restart with diagnostics')).toBe(diagnose);
      unmount();
    }
  });

  it('copies the report, restarts and dismisses', async () => {
    const fake = installFakeBridge({ diag_report_text: () => 'the report' });
    const written: string[] = [];
    Object.assign(navigator, {
      clipboard: { writeText: async (t: string) => void written.push(t) },
    });
    await startDiagResponder();
    useDiagStore.setState({ stall: record });
    render(<StallBanner />);
    expect(screen.getByRole('alert').textContent).toContain('). w. A report was saved.');
    fireEvent.click(screen.getByText('Copy report'));
    await flush(10);
    expect(written).toEqual(['the report']);
    expect(screen.getByRole('alert').textContent).toContain(
      'Report copied. Paste it to whoever is helping.',
    );
    fireEvent.click(screen.getByText('Restart in safe mode'));
    fireEvent.click(screen.getByText('Dismiss'));
    await flush();
    expect(fake.calls.find((c) => c.cmd === 'diag_restart')!.args).toEqual({ mode: 'safe' });
    expect(fake.names()).toContain('diag_dismiss');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('diagnostics panel', () => {
  it('polls in diagnose mode only, shown or hidden', async () => {
    vi.useFakeTimers();
    const state = {
      mode: 'diagnose',
      uptimeMs: 61_500,
      lastPongAgeMs: null,
      maxGapMs: 2001,
      stalls: 1,
      marks: [{ name: 'process start', ms: 4 }],
    };
    const fake = installFakeBridge({ diag_mode: () => 'diagnose', diag_state: () => state });
    await startDiagResponder();
    await flush();
    vi.advanceTimersByTime(DIAG_POLL_MS * 2);
    await flush();
    expect(fake.names().filter((n) => n === 'diag_state')).toHaveLength(3);
    render(<DiagPanel />);
    expect(
      screen.getByText('Up 61 s · last reply never · longest silence 2001 ms · stalls 1'),
    ).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Hide'));
    expect(screen.getByText('Diagnostics')).toBeTruthy();
    vi.advanceTimersByTime(DIAG_POLL_MS);
    await flush();
    expect(fake.names().filter((n) => n === 'diag_state')).toHaveLength(4);
    expect(diagLine({ ...state, mode: 'diagnose', lastPongAgeMs: 12 })).toContain(
      'last reply 12 ms ago',
    );
  });

  it('does not exist outside diagnose mode', async () => {
    vi.useFakeTimers();
    const fake = installFakeBridge({ diag_mode: () => 'normal' });
    await startDiagResponder();
    await flush();
    vi.advanceTimersByTime(DIAG_POLL_MS * 3);
    expect(fake.names()).not.toContain('diag_state');
    const { container } = render(<DiagPanel />);
    expect(container.innerHTML).toBe('');
  });
});

describe('safe mode', () => {
  it('keeps the Copilot pane closed', () => {
    useDiagStore.setState({ mode: 'safe' });
    useCopilotStore.getState().openPane();
    useCopilotStore.getState().togglePane();
    expect(useCopilotStore.getState().open).toBe(false);
    useDiagStore.setState({ mode: 'normal' });
    useCopilotStore.getState().openPane();
    expect(useCopilotStore.getState().open).toBe(true);
    useCopilotStore.getState().closePane();
  });
});
