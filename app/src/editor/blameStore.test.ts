import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, flush, installFakeBridge } from '../test/fakeBridge';
import { openTabs, resetStores } from '../test/stores';
import { useEditorStore } from '../stores/editorStore';
import { blameLabel, useBlameStore } from './blameStore';
import type { BlameLine } from '../ipc/commands';

const store = () => useBlameStore.getState();
const line = (n: number, commit: string, summary = 's'): BlameLine => ({
  line: n,
  commit: commit.repeat(40),
  author: 'Ada',
  timestamp: 1700000000,
  summary,
});

beforeEach(() => {
  resetStores();
  useBlameStore.setState({ blames: {} });
});

describe('blame of a tab', () => {
  it('shows the lines sent while it runs, then the whole answer', async () => {
    const answer = deferred<BlameLine[]>();
    const fake = installFakeBridge({ vcs_blame: () => answer.promise });
    openTabs([{ path: '/w/a.ts' }]);
    const run = store().start('/w/a.ts');
    await flush();
    const id = fake.calls[0].args.blameId as string;
    expect(fake.calls[0]).toEqual({ cmd: 'vcs_blame', args: { path: '/w/a.ts', blameId: id } });
    fake.emit('vcs:blame-lines', { blameId: id, lines: [line(3, 'b')] });
    fake.emit('vcs:blame-lines', { blameId: 'other', lines: [line(1, 'x')] });
    expect(Object.keys(store().blames['/w/a.ts'].lines)).toEqual(['3']);
    expect(store().blames['/w/a.ts'].done).toBe(false);

    answer.resolve([line(1, 'a'), line(2, 'a'), line(3, 'b')]);
    await run;
    expect(store().blames['/w/a.ts']).toMatchObject({ done: true, error: null });
    expect(Object.keys(store().blames['/w/a.ts'].lines)).toEqual(['1', '2', '3']);
    expect(fake.listenerCount('vcs:blame-lines')).toBe(0);
  });

  it('is stopped when its tab closes or it is turned off, not once it has ended', async () => {
    const fake = installFakeBridge({ vcs_blame: () => new Promise(() => {}) });
    openTabs([{ path: '/w/a.ts' }, { path: '/w/b.ts' }]);
    void store().start('/w/a.ts');
    void store().start('/w/b.ts');
    await flush();
    const [a, b] = fake.calls.map((c) => c.args.blameId);

    openTabs([{ path: '/w/b.ts' }]);
    expect(fake.calls.at(-1)).toEqual({ cmd: 'vcs_blame_cancel', args: { blameId: a } });
    expect(Object.keys(store().blames)).toEqual(['/w/b.ts']);
    store().toggle('/w/b.ts');
    expect(fake.calls.at(-1)).toEqual({ cmd: 'vcs_blame_cancel', args: { blameId: b } });

    fake.handlers.vcs_blame = () => [line(1, 'a')];
    await store().start('/w/b.ts');
    const calls = fake.calls.length;
    useEditorStore.setState({
      panes: [
        { tabs: [], activeFilePath: null },
        { tabs: [], activeFilePath: null },
      ],
    });
    expect(store().blames).toEqual({});
    expect(fake.calls).toHaveLength(calls);
  });

  it('keeps the failure sentence to show', async () => {
    installFakeBridge({
      vcs_blame: () => {
        throw 'blame new.ts: the path does not exist in the given tree';
      },
    });
    openTabs([{ path: '/w/new.ts' }]);
    await store().start('/w/new.ts');
    expect(store().blames['/w/new.ts']).toMatchObject({
      done: true,
      error: 'blame new.ts: the path does not exist in the given tree',
    });
  });
});

describe('blameLabel', () => {
  it("writes the day and author on each change's first line and explains every line", () => {
    const lines = { 1: line(1, 'a', 'first'), 2: line(2, 'a', 'first'), 3: line(3, 'b', 'second') };
    const day = new Date(1700000000 * 1000);
    const iso = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
    expect(blameLabel(lines, 1)).toEqual({
      text: `${iso} Ada`,
      title: `aaaaaaaa Ada, ${iso}\nfirst`,
    });
    expect(blameLabel(lines, 2)?.text).toBe('');
    expect(blameLabel(lines, 3)?.text).toBe(`${iso} Ada`);
    expect(blameLabel(lines, 4)).toBeNull();
  });
});
