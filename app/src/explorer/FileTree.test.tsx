import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { flush, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import type { WorkspaceTreeNode } from '../ipc/commands';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { FileTree } from './FileTree';
import { OVERSCAN_ROWS, ROW_HEIGHT } from './treeRows';

const tree: WorkspaceTreeNode = {
  name: 'w',
  path: '/w',
  is_dir: true,
  children: [
    { name: 'deep', path: '/w/deep', is_dir: true, truncated: true, children: [] },
    { name: 'a.ts', path: '/w/a.ts', is_dir: false },
  ],
};

let fake: FakeBridge;
const opened: string[] = [];
const rowOf = (path: string) => document.querySelector<HTMLElement>(`[data-tree-path="${path}"]`)!;

beforeEach(() => {
  resetStores();
  opened.length = 0;
});
afterEach(cleanup);

describe('the file tree', () => {
  beforeEach(() => {
    fake = installFakeBridge({ workspace_refresh: () => tree });
    useWorkspaceStore.setState({ root: '/w', tree });
    render(<FileTree activePath="/w/a.ts" onOpen={(p) => opened.push(p)} />);
  });

  it('loads a truncated folder on first expand, showing "Reading…" meanwhile', async () => {
    let answer: (node: WorkspaceTreeNode) => void = () => undefined;
    fake.handlers.workspace_subtree = () => new Promise((r) => (answer = r));
    fireEvent.click(rowOf('/w/deep'));
    await act(() => flush());
    expect(screen.getByText('Reading…')).toBeTruthy();
    await act(async () => {
      answer({
        name: 'deep',
        path: '/w/deep',
        is_dir: true,
        children: [{ name: 'k.rs', path: '/w/deep/k.rs', is_dir: false }],
      });
      await flush();
    });
    expect(screen.queryByText('Reading…')).toBeNull();
    expect(rowOf('/w/deep/k.rs')).toBeTruthy();
    expect(fake.calls.filter((c) => c.cmd === 'workspace_subtree')).toEqual([
      { cmd: 'workspace_subtree', args: { path: '/w/deep' } },
    ]);
  });

  it('renames from the context menu with the inline input', async () => {
    fireEvent.contextMenu(rowOf('/w/a.ts'), { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Rename' }));
    const input = screen.getByLabelText('Name') as HTMLInputElement;
    expect(input.value).toBe('a.ts');
    fireEvent.change(input, { target: { value: '  b.ts ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await act(() => flush());
    expect(fake.calls[0]).toEqual({ cmd: 'fs_rename', args: { from: '/w/a.ts', to: '/w/b.ts' } });
  });

  it.each([
    ['a rename', 'Rename', '/w/a.ts', 'fs_rename'],
    ['a new file', 'New File', '/w', 'fs_create'],
  ])(
    'says where the name was typed that %s onto a taken name was refused, and keeps the name',
    async (_what, item, row, cmd) => {
      const refusal = 'A file or folder named taken.ts already exists here.';
      fake.handlers[cmd] = () => {
        throw refusal;
      };
      fireEvent.contextMenu(rowOf(row), { clientX: 10, clientY: 10 });
      fireEvent.click(screen.getByRole('menuitem', { name: item }));
      fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'taken.ts' } });
      fireEvent.keyDown(screen.getByLabelText('Name'), { key: 'Enter' });
      await act(() => flush());
      expect(screen.getByRole('alert').textContent).toBe(refusal);
      expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('taken.ts');
      expect(fake.names()).toEqual([cmd]);
      fireEvent.keyDown(screen.getByLabelText('Name'), { key: 'Escape' });
      expect(screen.queryByRole('alert')).toBeNull();
    },
  );

  it('creates a new file only through the exclusive create below the open folder', async () => {
    fireEvent.contextMenu(rowOf('/w'), { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'New File' }));
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'n.ts' } });
    fireEvent.keyDown(screen.getByLabelText('Name'), { key: 'Enter' });
    await act(() => flush());
    expect(fake.calls[0]).toEqual({ cmd: 'fs_create', args: { path: '/w/n.ts', root: '/w' } });
    expect(fake.names()).not.toContain('fs_write');
  });

  it('creates nothing for a new file with an empty name, and deletes only after the question', async () => {
    fireEvent.contextMenu(rowOf('/w'), { clientX: 10, clientY: 10 });
    expect(screen.queryByRole('menuitem', { name: 'Rename' })).toBeNull();
    fireEvent.click(screen.getByRole('menuitem', { name: 'New File' }));
    fireEvent.keyDown(screen.getByLabelText('Name'), { key: 'Enter' });
    await act(() => flush());
    expect(fake.calls).toEqual([]);

    fireEvent.contextMenu(rowOf('/w/a.ts'), { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    expect(screen.getByText('Delete a.ts?')).toBeTruthy();
    expect(fake.calls).toEqual([]);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Yes, delete' }));
    await act(() => flush());
    expect(fake.calls[0]).toEqual({ cmd: 'fs_delete', args: { path: '/w/a.ts' } });
  });

  it('opens a file on click and highlights the active one', () => {
    fireEvent.click(rowOf('/w/a.ts'));
    expect(opened).toEqual(['/w/a.ts']);
    expect(rowOf('/w/a.ts').classList.contains('tree-row--active')).toBe(true);
  });
});

// A folder of 300 files and, after them, a truncated folder holding the file to reveal, in a
// scrolling box that shows ten rows. jsdom lays nothing out, so the box's height and the rows'
// place follow its scrollTop by hand.
describe('a tree taller than its view', () => {
  const VIEW_ROWS = 10;
  const files = Array.from({ length: 300 }, (_, i) => ({
    name: `f${String(i).padStart(3, '0')}.txt`,
    path: `/big/f${String(i).padStart(3, '0')}.txt`,
    is_dir: false,
  }));
  const big: WorkspaceTreeNode = {
    name: 'big',
    path: '/big',
    is_dir: true,
    children: [
      ...files,
      { name: 'sub', path: '/big/sub', is_dir: true, truncated: true, children: [] },
    ],
  };
  let box: HTMLElement;

  const drawnPaths = () =>
    [...document.querySelectorAll<HTMLElement>('[data-tree-path]')].map((r) => r.dataset.treePath);
  const scrollTo = (top: number) =>
    act(() => {
      box.scrollTop = top;
      fireEvent.scroll(box);
    });

  beforeEach(() => {
    fake = installFakeBridge({
      workspace_subtree: () => ({
        name: 'sub',
        path: '/big/sub',
        is_dir: true,
        children: [{ name: 'deep.rs', path: '/big/sub/deep.rs', is_dir: false }],
      }),
    });
    useWorkspaceStore.setState({ root: '/big', tree: big });
    render(
      <div data-testid="box" style={{ overflowY: 'auto' }}>
        <FileTree activePath={null} onOpen={(p) => opened.push(p)} />
      </div>,
    );
    box = screen.getByTestId('box');
    Object.defineProperty(box, 'clientHeight', { value: VIEW_ROWS * ROW_HEIGHT });
    box.getBoundingClientRect = () => new DOMRect(0, 0, 200, VIEW_ROWS * ROW_HEIGHT);
    const rows = box.querySelector<HTMLElement>('.file-tree-rows')!;
    rows.getBoundingClientRect = () => new DOMRect(0, -box.scrollTop, 200, 302 * ROW_HEIGHT);
  });

  it.each([
    ['the top', 0],
    ['the middle', 150 * ROW_HEIGHT],
    ['part of a row', 150 * ROW_HEIGHT + 9],
    ['the bottom', 302 * ROW_HEIGHT - VIEW_ROWS * ROW_HEIGHT],
  ])('at %s draws every row in view and few more, each in its place', async (_, top) => {
    await scrollTo(top);
    const first = Math.floor(top / ROW_HEIGHT);
    const allPaths = ['/big', ...files.map((f) => f.path), '/big/sub'];
    const inView = allPaths.slice(first, Math.ceil((top + VIEW_ROWS * ROW_HEIGHT) / ROW_HEIGHT));
    const drawn = drawnPaths();
    for (const path of inView) expect(drawn).toContain(path);
    expect(drawn.length).toBeLessThanOrEqual(VIEW_ROWS + 2 + 2 * OVERSCAN_ROWS);
    for (const path of drawn)
      expect(rowOf(path!).style.top).toBe(`${allPaths.indexOf(path!) * ROW_HEIGHT}px`);
  });

  it('reveals a row inside a truncated folder by loading it and scrolling the row to the middle', async () => {
    act(() => useWorkspaceStore.getState().revealPath('/big/sub/deep.rs'));
    await waitFor(() => expect(rowOf('/big/sub/deep.rs')).toBeTruthy());
    expect(fake.calls).toEqual([{ cmd: 'workspace_subtree', args: { path: '/big/sub' } }]);
    // Row 302 of 303, its middle at the view's middle as far as the rows reach.
    expect(box.scrollTop).toBe(302 * ROW_HEIGHT + ROW_HEIGHT / 2 - (VIEW_ROWS * ROW_HEIGHT) / 2);
    expect(useWorkspaceStore.getState().pendingReveal).toBeNull();
  });

  it('keeps the rename input, with what was typed, while its row is scrolled through and away', async () => {
    fireEvent.contextMenu(rowOf('/big/f003.txt'), { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Rename' }));
    const input = screen.getByLabelText('Name') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'g.txt' } });
    for (const top of [2 * ROW_HEIGHT, 200 * ROW_HEIGHT]) {
      await scrollTo(top);
      expect(screen.getByLabelText('Name')).toBe(input);
      expect(document.activeElement).toBe(input);
    }
    fireEvent.keyDown(input, { key: 'Enter' });
    await act(() => flush());
    expect(fake.calls[0]).toEqual({
      cmd: 'fs_rename',
      args: { from: '/big/f003.txt', to: '/big/g.txt' },
    });
  });

  it('keeps the focused row drawn while it is scrolled away', async () => {
    act(() => rowOf('/big/f002.txt').focus());
    await scrollTo(200 * ROW_HEIGHT);
    expect(document.activeElement).toBe(rowOf('/big/f002.txt'));
    expect(rowOf('/big/f001.txt')).toBeNull();
  });
});
