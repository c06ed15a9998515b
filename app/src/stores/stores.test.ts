import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetStores } from '../test/stores';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { openFolderPath } from '../workbench/actions';
import { useWorkspaceStore } from './workspaceStore';
import { usePanelStore } from './panelStore';
import { useEditorStore } from './editorStore';
import { baseName, parentPath } from '../paths';
import { windowTitle } from '../workbench/title';
import { languageName } from '../workbench/language';

describe('panel store', () => {
  beforeEach(resetStores);

  it.each([
    [50, 80],
    [80, 80],
    [450, 450],
    [800, 800],
    [5000, 800],
    [Number.NaN, 220],
  ])('height %d is kept as %d', (asked, kept) => {
    usePanelStore.getState().setPanelHeight(asked);
    expect(usePanelStore.getState().panelHeight).toBe(kept);
  });

  it('closing any tab closes its session and makes the last remaining tab active', () => {
    const session = () => ({ close: vi.fn() });
    const tabs = ['a', 'b', 'c'].map((id) => ({ id, title: id, session: session() }));
    const panel = usePanelStore.getState();
    tabs.forEach((t) => panel.addTab(t));
    panel.setActive('a');
    usePanelStore.getState().closeTab('c');
    expect(tabs[2].session.close).toHaveBeenCalledOnce();
    expect(usePanelStore.getState().activeId).toBe('b');
    usePanelStore.getState().closeTab('a');
    usePanelStore.getState().closeTab('b');
    expect(usePanelStore.getState()).toMatchObject({ tabs: [], activeId: null });
  });

  it('choosing a mode opens the panel', () => {
    usePanelStore.getState().openProblems();
    expect(usePanelStore.getState()).toMatchObject({ panelOpen: true, panelMode: 'problems' });
  });
});

describe('editor split', () => {
  beforeEach(resetStores);

  it.each([
    [0.1, 0.2],
    [0.35, 0.35],
    [0.95, 0.8],
  ])('ratio %d is kept as %d', (asked, kept) => {
    useEditorStore.getState().setSplitRatio(asked);
    expect(useEditorStore.getState().splitRatio).toBe(kept);
  });
});

describe('names the frame shows', () => {
  it.each([
    [null, 0, 0, 'Scrivlet'],
    ['/home/me/proj', 0, 0, 'proj — Scrivlet'],
    ['/home/me/proj/', 0, 2, 'proj — Scrivlet · agent working'],
    ['/home/me/proj', 1, 2, 'proj — Scrivlet · agent needs you'],
  ])('title for %s (waiting %d, working %d)', (root, waiting, working, title) => {
    expect(windowTitle(root, waiting, working)).toBe(title);
  });

  it.each([
    ['/w/src/App.tsx', 'TypeScript JSX'],
    ['/w/a.yml', 'YAML'],
    ['/w/run.bash', 'Shell'],
    ['notes.md', 'Markdown'],
    ['/w/Makefile', null],
    ['/w/.bashrc', null],
    ['/w/archive.tar.gz', null],
  ])('language of %s', (path, language) => {
    expect(languageName(path)).toBe(language);
  });

  it.each([
    ['/home/me/odd\\name', 'odd\\name', '/home/me'],
    ['/home/me/proj/', 'proj', '/home/me'],
    ['/top', 'top', '/'],
    ['C:\\Users\\me\\proj', 'proj', 'C:\\Users\\me'],
    ['\\\\server\\share\\proj\\', 'proj', '\\\\server\\share'],
  ])('%s is named %s inside %s', (path, name, parent) => {
    expect(baseName(path)).toBe(name);
    expect(parentPath(path)).toBe(parent);
  });
});

describe('opening a folder', () => {
  beforeEach(resetStores);

  it('keeps the folder opened last when an earlier open answers later', async () => {
    const answers: Record<string, (tree: unknown) => void> = {};
    installFakeBridge({
      workspace_open: ({ path }) => new Promise((resolve) => (answers[path as string] = resolve)),
    });
    const first = openFolderPath('/slow');
    const second = openFolderPath('/fast');
    // Opening asks the desk first; let both opens reach the desktop program.
    await flush(20);
    answers['/fast']({ name: 'fast', path: '/fast', is_dir: true });
    await second;
    // The earlier open may already have been dropped before it reached the desktop program.
    answers['/slow']?.({ name: 'slow', path: '/slow', is_dir: true });
    await first;
    expect(useWorkspaceStore.getState()).toMatchObject({
      root: '/fast',
      loading: false,
      tree: { name: 'fast' },
    });
  });
});
