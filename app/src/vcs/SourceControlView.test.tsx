import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import BranchStatus from './BranchStatus';
import SourceControlView from './SourceControlView';
import { useScmStore, vcsOffRecordReason } from './scmStore';

const initial = useScmStore.getState();

beforeEach(() => {
  resetStores();
  useScmStore.setState(initial, true);
});

describe('the overlay', () => {
  it('without a repository says so and shows empty sections', async () => {
    installFakeBridge({ vcs_status: () => [], vcs_branch: () => null, vcs_log: () => [] });
    render(<SourceControlView />);
    await act(() => flush());
    expect(screen.getByText('Not a git repository')).toBeTruthy();
    expect(screen.getByText('No changes')).toBeTruthy();
    expect(screen.getByText('Nothing staged')).toBeTruthy();
  });

  it('keeps commit disabled with only unstaged changes and asks before discarding', async () => {
    const fake = installFakeBridge({
      vcs_status: () => [{ path: 'src/a.txt', stagedStatus: null, unstagedStatus: 'M' }],
      vcs_branch: () => ({ name: 'main', upstream: null, ahead: 1, behind: 0 }),
      vcs_log: () => [],
    });
    render(<SourceControlView />);
    await act(() => flush());
    fireEvent.change(screen.getByPlaceholderText('Commit message…'), { target: { value: 'msg' } });
    const commit = screen.getByText('Commit to main') as HTMLButtonElement;
    expect(commit.disabled).toBe(true);
    expect(screen.getByText('Changes (1)')).toBeTruthy();

    fireEvent.click(screen.getByTitle('Discard changes'));
    expect(fake.names()).not.toContain('vcs_discard');
    fireEvent.click(screen.getByTitle('Confirm discard'));
    await act(() => flush());
    expect(fake.calls.find((c) => c.cmd === 'vcs_discard')?.args).toEqual({ path: 'src/a.txt' });
  });
});

describe('the recent commits', () => {
  it('say where a history that cannot be read stops', async () => {
    const stop = 'The history below this commit stops here: its parent 1234567 cannot be read (x).';
    installFakeBridge({
      vcs_status: () => [],
      vcs_branch: () => ({ name: 'main', upstream: null, ahead: 0, behind: 0 }),
      vcs_log: () => [
        { hash: 'a'.repeat(40), shortHash: 'aaaaaaa', message: 'tip', author: 'A', timestamp: 2 },
        {
          hash: 'b'.repeat(40),
          shortHash: 'bbbbbbb',
          message: 'last readable',
          author: 'A',
          timestamp: 1,
          historyStop: stop,
        },
      ],
    });
    render(<SourceControlView />);
    await act(() => flush());
    if (!screen.queryByText('last readable', { exact: false })) {
      fireEvent.click(screen.getByText('▸ Recent Commits (2)'));
    }
    expect(screen.getByText(stop)).toBeTruthy();
  });
});

describe('the branch item', () => {
  it('shows the counts above zero and opens the overlay', async () => {
    installFakeBridge({
      vcs_branch: () => ({ name: 'main', upstream: 'origin/main', ahead: 2, behind: 0 }),
    });
    render(<BranchStatus />);
    await act(() => flush());
    const item = screen.getByTitle('main → origin/main, 2 ahead');
    expect(item.textContent).toBe('⑂ main ↑2');
    fireEvent.click(item);
    expect(useScmStore.getState().panelOpen).toBe(true);
  });

  it('says why source control is off when the repository reaches outside the folder', async () => {
    const why =
      'Source control is off: the repository’s work tree /home/u lies outside the opened folder.';
    installFakeBridge({ vcs_branch: () => null });
    render(<BranchStatus />);
    await act(async () => {
      const reason = vcsOffRecordReason({ category: 'workspace', message: why, level: 'warn' });
      useScmStore.getState().setOffReason(reason);
      await flush();
    });
    expect(screen.getByTitle(why).textContent).toBe(`⑂ ${why}`);
    render(<SourceControlView />);
    await act(() => flush());
    expect(screen.getAllByText(why, { exact: false }).length).toBe(2);
  });
});
