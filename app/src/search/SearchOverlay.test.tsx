import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useEditorStore } from '../stores/editorStore';
import { useViewStore } from '../stores/viewStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { SEARCH_DELAY_MS, useSearchStore } from './searchStore';
import SearchOverlay from './SearchOverlay';

const input = () => screen.getByRole<HTMLInputElement>('textbox', { name: 'Go to file' });

beforeEach(() => {
  resetStores();
  useSearchStore.getState().clear();
  vi.useFakeTimers();
  installFakeBridge({ search_files: ({ query }) => [`src/${query as string}.ts`] });
  useWorkspaceStore.setState({ root: '/w' });
  useViewStore.getState().openSearch('files');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('go to file', () => {
  it('opens with the previous query selected, so typing replaces it', async () => {
    useSearchStore.setState({ query: 'old' });
    render(<SearchOverlay />);
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS));
    expect(document.activeElement).toBe(input());
    expect([input().selectionStart, input().selectionEnd]).toEqual([0, 3]);
  });

  it('Enter pressed before the results arrive opens the first result once they come', async () => {
    render(<SearchOverlay />);
    fireEvent.change(input(), { target: { value: 'main' } });
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(useEditorStore.getState().activeFilePath).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS));
    expect(useEditorStore.getState().activeFilePath).toBe('/w/src/main.ts');
    expect(useViewStore.getState().searchOpen).toBe(false);
  });
});
