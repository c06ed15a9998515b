import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Scratch } from '../ipc/commands';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { newScratch, openScratchBuffer, renameScratchTab } from '../workbench/actions';
import { useEditorStore } from './editorStore';
import { newScratchId, untitledName, useScratchStore } from './scratchStore';

const scratch = () => useScratchStore.getState();
const buffer = (id: string, name: string, content = '', updatedAt = 0): Scratch => ({
  id,
  name,
  content,
  updatedAt,
});
const seed = (...list: Scratch[]) =>
  useScratchStore.setState({ items: Object.fromEntries(list.map((b) => [b.id, b])) });

describe('scratch store', () => {
  beforeEach(resetStores);
  afterEach(() => vi.useRealTimers());

  it('names a new buffer with the smallest free Untitled-N and opens it focused', () => {
    const fake = installFakeBridge();
    seed(buffer('a', 'Untitled-1'), buffer('b', 'Untitled-3'), buffer('c', 'notes.md'));
    expect(untitledName(scratch().items)).toBe('Untitled-2');
    newScratch();
    const made = Object.values(scratch().items).find((b) => b.name === 'Untitled-2')!;
    expect(made.id).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
    const path = `scratch://${made.id}`;
    expect(useEditorStore.getState().panes[0].tabs.at(-1)).toMatchObject({ path, scratch: true });
    expect(useEditorStore.getState().pendingFocus).toBe(path);
    expect(fake.calls[0]).toEqual({ cmd: 'scratch_save', args: { data: made } });
    newScratch();
    expect(Object.values(scratch().items).map((b) => b.name)).toContain('Untitled-4');
    expect(untitledName({})).toBe('Untitled-1');
  });

  it('renames a tab and its buffer, and reloads the buffer only when the extension changes', () => {
    installFakeBridge();
    seed(buffer('r', 'notes.txt', 'hello'));
    openScratchBuffer('r');
    const path = 'scratch://r';
    const tab = () => useEditorStore.getState().panes[0].tabs.find((t) => t.path === path);
    useEditorStore.getState().clearReload();
    renameScratchTab(path, '  todo.txt ');
    expect([scratch().get('r')?.name, tab()?.name]).toEqual(['todo.txt', 'todo.txt']);
    expect(useEditorStore.getState().pendingReload).toBeNull();
    renameScratchTab(path, 'todo.md');
    expect(tab()?.name).toBe('todo.md');
    expect(useEditorStore.getState().pendingReload).toBe(path);
    expect(useEditorStore.getState().savedContents[path]).toBe('hello');
    useEditorStore.getState().clearReload();
    renameScratchTab(path, '   '); // blank: nothing changes
    expect([scratch().get('r')?.name, useEditorStore.getState().pendingReload]).toEqual([
      'todo.md',
      null,
    ]);
  });

  it('makes ids of letters, digits, "_" and "-" only, with or without randomUUID', () => {
    expect(newScratchId()).toMatch(/^[A-Za-z0-9_-]+$/);
    const uuid = crypto.randomUUID;
    Object.defineProperty(crypto, 'randomUUID', { value: undefined, configurable: true });
    try {
      expect(newScratchId()).toMatch(/^[a-z0-9]+$/);
    } finally {
      Object.defineProperty(crypto, 'randomUUID', { value: uuid, configurable: true });
    }
  });

  it('saves a typed buffer once, 400 ms after the last change, and flush saves it at once', async () => {
    vi.useFakeTimers();
    const fake = installFakeBridge();
    seed(buffer('n', 'Untitled-1', 'a'), buffer('m', 'Untitled-2', 'x'));
    scratch().setContent('n', 'ab');
    await vi.advanceTimersByTimeAsync(300);
    scratch().setContent('n', 'abc');
    scratch().setContent('n', 'abc'); // unchanged: nothing
    await vi.advanceTimersByTimeAsync(399);
    expect(fake.names()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.calls).toMatchObject([{ cmd: 'scratch_save', args: { data: { content: 'abc' } } }]);

    scratch().setContent('m', 'xy');
    await scratch().flush();
    expect(fake.calls.at(-1)).toMatchObject({ args: { data: { id: 'm', content: 'xy' } } });
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.names()).toEqual(['scratch_save', 'scratch_save']); // the flushed timer is gone
  });

  it('renames with the name trimmed, and only when it really changes', () => {
    const fake = installFakeBridge();
    seed(buffer('n', 'notes.txt'));
    scratch().rename('n', '   ');
    scratch().rename('n', ' notes.txt ');
    expect(fake.names()).toEqual([]);
    scratch().rename('n', ' notes.md ');
    expect(scratch().get('n')?.name).toBe('notes.md');
    expect(fake.calls).toMatchObject([
      { cmd: 'scratch_save', args: { data: { name: 'notes.md' } } },
    ]);
    expect(scratch().nameOfPath('scratch://n')).toBe('notes.md');
    expect(scratch().nameOfPath('scratch://gone')).toBe('Untitled');
    expect(scratch().nameOfPath('/w/a.ts')).toBeUndefined();
  });

  it('removal cancels a pending save; prune drops blank buffers, then asks the desktop program', async () => {
    vi.useFakeTimers();
    const fake = installFakeBridge({
      scratch_list: () => [buffer('kept', 'k', '', 5), buffer('full', 'f', 'text', 9)],
    });
    seed(buffer('kept', 'k'), buffer('blank', 'b', ' \n'), buffer('full', 'f', 'text'));
    scratch().setContent('full', 'more');
    scratch().remove('full');
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.calls).toEqual([{ cmd: 'scratch_delete', args: { id: 'full' } }]);

    fake.calls.length = 0;
    await scratch().prune(['kept']);
    expect(fake.calls).toEqual([
      { cmd: 'scratch_delete', args: { id: 'blank' } },
      { cmd: 'scratch_prune', args: { keep: ['kept'], limit: 25 } },
      { cmd: 'scratch_list', args: {} },
    ]);
    expect(Object.keys(scratch().items)).toEqual(['kept', 'full']);
    expect(
      scratch()
        .closed(['kept'])
        .map((b) => b.id),
    ).toEqual(['full']);
  });

  it('a failed listing keeps what it had and still counts as loaded', async () => {
    installFakeBridge({
      scratch_list: () => {
        throw 'no store';
      },
    });
    seed(buffer('a', 'A'));
    await scratch().load();
    expect(scratch().loaded).toBe(true);
    expect(scratch().get('a')).toBeDefined();
    await flush();
  });
});
