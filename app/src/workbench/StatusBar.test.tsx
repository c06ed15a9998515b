import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, flush } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { StatusBar } from './StatusBar';

describe('indexing note', () => {
  beforeEach(() => {
    resetStores();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('asks again 400 ms after each answer while indexing, then hides', async () => {
    const answers = [
      { indexing: true, count: 0 },
      { indexing: true, count: 12345 },
      { indexing: false, count: 20000 },
    ];
    const fake = installFakeBridge({ search_index_status: () => answers.shift() });
    useWorkspaceStore.setState({ root: '/w' });
    render(<StatusBar />);
    await act(() => flush());
    expect(screen.getByText('⟳ Indexing…')).toBeTruthy();

    await act(async () => {
      vi.advanceTimersByTime(399);
      await flush();
    });
    expect(fake.names().filter((n) => n === 'search_index_status')).toHaveLength(1);
    await act(async () => {
      vi.advanceTimersByTime(1);
      await flush();
    });
    expect(screen.getByText('⟳ Indexing 12,345…')).toBeTruthy();

    await act(async () => {
      vi.advanceTimersByTime(400);
      await flush();
    });
    expect(screen.queryByText(/Indexing/)).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(2000);
      await flush();
    });
    expect(fake.names().filter((n) => n === 'search_index_status')).toHaveLength(3);
  });

  it('asks nothing without a folder and hides on failure', async () => {
    const fake = installFakeBridge({
      search_index_status: () => {
        throw 'no index';
      },
    });
    render(<StatusBar />);
    await act(() => flush());
    expect(fake.names()).not.toContain('search_index_status');
    act(() => useWorkspaceStore.setState({ root: '/w' }));
    await act(() => flush());
    expect(fake.names()).toContain('search_index_status');
    expect(screen.queryByText(/Indexing/)).toBeNull();
  });
});
