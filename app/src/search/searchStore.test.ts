import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useViewStore } from '../stores/viewStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { useAgentLayoutStore } from '../stores/agentStore';
import { useEditorStore } from '../stores/editorStore';
import {
  groupMatches,
  openResult,
  relativeToRoot,
  SEARCH_DELAY_MS,
  useSearchStore,
} from './searchStore';

const store = () => useSearchStore.getState();

beforeEach(() => {
  resetStores();
  store().clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('debounced searching', () => {
  it('typing five characters quickly sends one file search with the last query and the limit', async () => {
    const fake = installFakeBridge({ search_files: () => ['src/a.ts'] });
    useViewStore.getState().openSearch('files');
    for (const q of ['m', 'ma', 'mai', 'main', 'main.']) {
      store().setQuery(q);
      store().scheduleSearch();
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS / 4);
    }
    expect(fake.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(fake.calls).toEqual([{ cmd: 'search_files', args: { query: 'main.', limit: 100 } }]);
    expect(store()).toMatchObject({ fileResults: ['src/a.ts'], searching: false });
  });

  it('a content search asks for at most 300 matches, and sends nothing without an open folder', async () => {
    const fake = installFakeBridge({ search_content: () => [] });
    useViewStore.getState().openSearch('content');
    store().setQuery('needle');
    store().scheduleSearch();
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(fake.calls).toEqual([]);
    useWorkspaceStore.setState({ root: '/w' });
    store().scheduleSearch();
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].args).toMatchObject({
      root: '/w',
      query: 'needle',
      options: { maxResults: 300 },
    });
  });

  it.each(['search_files', 'search_content'])(
    'a failed %s gives no results, not an error',
    async (cmd) => {
      installFakeBridge({
        [cmd]: () => {
          throw 'index not ready';
        },
      });
      useSearchStore.setState({
        fileResults: ['old'],
        contentResults: [{ path: '/w/a', line: 1, column: 1, text: 'x' }],
      });
      if (cmd === 'search_files') await store().searchFiles('q');
      else await store().searchContent('/w', 'q');
      expect(store().searching).toBe(false);
      expect(cmd === 'search_files' ? store().fileResults : store().contentResults).toEqual([]);
    },
  );

  it('a blank query empties the results without asking', async () => {
    const fake = installFakeBridge();
    useSearchStore.setState({ fileResults: ['old'] });
    await store().searchFiles('   ');
    expect(store().fileResults).toEqual([]);
    expect(fake.calls).toEqual([]);
  });
});

describe('showing content matches', () => {
  it('groups by path in order of first appearance and strips the open folder', () => {
    const m = (path: string, line: number) => ({ path, line, column: 1, text: '' });
    const groups = groupMatches([m('/w/b', 1), m('/w/a', 2), m('/w/b', 3)]);
    expect(groups.map((g) => [g.path, g.matches.map((x) => x.line)])).toEqual([
      ['/w/b', [1, 3]],
      ['/w/a', [2]],
    ]);
    expect(relativeToRoot('/w/src/a.ts', '/w')).toBe('src/a.ts');
    expect(relativeToRoot('/wx/a.ts', '/w')).toBe('/wx/a.ts');
    expect(relativeToRoot('C:\\p\\a.ts', 'C:\\p')).toBe('a.ts');
  });
});

describe('opening a result', () => {
  const editor = () => useEditorStore.getState();
  const layout = () => useAgentLayoutStore.getState();

  it.each([
    { name: 'a match at its line', line: 12 as number | undefined },
    { name: 'a file', line: undefined },
  ])('in agent focus mode puts $name on the stage and stays in agent mode', ({ line }) => {
    useWorkspaceStore.setState({ root: '/w' });
    useAgentLayoutStore.setState({ focusMode: true, panelOpen: true });
    useViewStore.getState().openSearch('content');
    openResult('/w/src/a.ts', line);
    expect(layout()).toMatchObject({
      focusMode: true,
      panelOpen: true,
      stageFile: '/w/src/a.ts',
      stageLine: line ?? null,
    });
    expect(editor().openFiles).toEqual([]);
    expect(useViewStore.getState().searchOpen).toBe(false);
  });

  it('outside agent focus mode opens the file in the editor at its line', () => {
    useAgentLayoutStore.setState({ focusMode: false, panelOpen: true });
    openResult('/w/src/a.ts', 12);
    expect(editor().openFiles.map((t) => t.path)).toEqual(['/w/src/a.ts']);
    expect(editor().pendingGoToLine).toMatchObject({ line: 12, path: '/w/src/a.ts' });
    expect(layout().stageFile).toBeNull();
  });
});
