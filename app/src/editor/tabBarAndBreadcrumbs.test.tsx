import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { WorkspaceTreeNode } from '../ipc/commands';
import { openTabs, resetStores } from '../test/stores';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { Breadcrumbs } from './Breadcrumbs';
import { TabBar } from './TabBar';

beforeEach(resetStores);
afterEach(cleanup);

describe('breadcrumbs', () => {
  const file = (path: string): WorkspaceTreeNode => ({
    name: path.split('/').pop()!,
    path,
    is_dir: false,
  });
  const folder = (path: string, children: WorkspaceTreeNode[]): WorkspaceTreeNode => ({
    name: path.split('/').pop()!,
    path,
    is_dir: true,
    children,
  });

  it('lists the folder with the exact case of the path: Docs and docs are two folders', () => {
    useWorkspaceStore.setState({
      root: '/w',
      tree: folder('/w', [
        folder('/w/Docs', [file('/w/Docs/upper.md')]),
        folder('/w/docs', [file('/w/docs/lower.md')]),
      ]),
    });
    render(<Breadcrumbs pane={0} path="/w/docs/lower.md" />);
    fireEvent.click(screen.getByRole('button', { name: 'docs' }));
    const entries = screen.getAllByRole('menuitem').map((b) => b.textContent);
    expect(entries).toEqual(['▤ lower.md']);
  });
});

describe('the tab bar', () => {
  it('offers the list of all open tabs once the strip narrows without a tab changing', () => {
    const observers: (() => void)[] = [];
    const saved = globalThis.ResizeObserver;
    globalThis.ResizeObserver = class {
      constructor(private readonly callback: () => void) {}
      observe() {
        observers.push(this.callback);
      }
      disconnect() {}
      unobserve() {}
    } as unknown as typeof ResizeObserver;
    try {
      openTabs([{ path: '/w/a.ts' }, { path: '/w/b.ts' }]);
      const { container } = render(<TabBar pane={0} />);
      const strip = container.querySelector<HTMLElement>('.tab-strip')!;
      expect(screen.queryByRole('button', { name: 'All open tabs' })).toBeNull();
      Object.defineProperty(strip, 'scrollWidth', { configurable: true, value: 300 });
      Object.defineProperty(strip, 'clientWidth', { configurable: true, value: 200 });
      act(() => observers.forEach((notify) => notify()));
      expect(screen.getByRole('button', { name: 'All open tabs' })).toBeTruthy();
    } finally {
      globalThis.ResizeObserver = saved;
    }
  });
});
