import { afterEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import DevLogView, { categoryColour, logTime } from './DevLogView';
import { DEV_LOG_LIMIT, logEvent, useDevLogStore } from '../ipc/devlog';
import { resetStores } from '../test/stores';

afterEach(resetStores);

// jsdom does no layout: record every scroll the view asks of its list.
function trackScroll(list: HTMLElement): { tops: number[] } {
  const seen = { tops: [] as number[] };
  Object.defineProperty(list, 'scrollHeight', { get: () => 1e6 });
  Object.defineProperty(list, 'scrollTop', {
    get: () => seen.tops[seen.tops.length - 1] ?? 0,
    set: (v: number) => seen.tops.push(v),
  });
  return seen;
}

describe('dev log view', () => {
  it('shows rows with time, category colour and level, filters and clears', () => {
    const ts = new Date(2026, 0, 2, 3, 4, 5, 67).getTime();
    useDevLogStore.getState().append({ ts, category: 'lsp', level: 'warn', message: 'slow' });
    useDevLogStore.getState().append({ ts, category: 'app', level: 'info', message: 'started' });
    render(<DevLogView />);
    expect(logTime(ts)).toBe('03:04:05.067');
    const row = screen.getByText('slow').closest('.devlog-row')!;
    expect(row.className).toContain('devlog-level-warn');
    expect(row.textContent).toContain('03:04:05.067');
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual([
      'all',
      'app',
      'lsp',
      'Clear',
    ]);
    expect(screen.getByRole('button', { name: 'lsp' }).style.color).toBe('rgb(86, 156, 214)');
    expect([categoryColour('git'), categoryColour('pty')]).toEqual(['#888888', '#4ec9b0']);

    fireEvent.click(screen.getByRole('button', { name: 'lsp' }));
    expect(screen.queryByText('started')).toBeNull();
    fireEvent.click(screen.getByTitle('Clear log'));
    expect(screen.getByText('No log entries yet.')).toBeTruthy();
  });

  it('keeps following new lines once the log is at its cap', () => {
    for (let i = 0; i < DEV_LOG_LIMIT; i++) logEvent('app', 'info', `line ${i}`);
    render(<DevLogView />);
    const seen = trackScroll(screen.getByTestId('devlog-list'));
    act(() => logEvent('app', 'info', 'one more'));
    expect(useDevLogStore.getState().entries).toHaveLength(DEV_LOG_LIMIT);
    expect(seen.tops).toHaveLength(1);
    act(() => logEvent('app', 'info', 'and another'));
    expect(seen.tops).toHaveLength(2);
  }, 20_000);
});
