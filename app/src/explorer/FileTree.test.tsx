import { beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach } from 'vitest';
import { flush, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import type { WorkspaceTreeNode } from '../ipc/commands';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { FileTree } from './FileTree';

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
  fake = installFakeBridge({ workspace_refresh: () => tree });
  useWorkspaceStore.setState({ root: '/w', tree });
  render(<FileTree activePath="/w/a.ts" onOpen={(p) => opened.push(p)} />);
});
afterEach(cleanup);

describe('the file tree', () => {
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
