import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, flush, installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useViewStore } from '../stores/viewStore';
import {
  branchTooltip,
  isWorkspaceOpenedRecord,
  reactToFileChanges,
  statusBadge,
  useScmStore,
  type ScmFile,
} from './scmStore';

const initial = useScmStore.getState();
const store = () => useScmStore.getState();

const file = (path: string, s: ScmFile['stagedStatus'], u: ScmFile['unstagedStatus']): ScmFile => ({
  path,
  stagedStatus: s,
  unstagedStatus: u,
});
const branch = { name: 'main', upstream: 'origin/main', ahead: 2, behind: 1 };

beforeEach(() => {
  resetStores();
  useScmStore.setState(initial, true);
});

describe('refresh', () => {
  it('asks status, branch and a log of 20 together and stores all three', async () => {
    const fake = installFakeBridge({
      vcs_status: () => [file('a.txt', null, 'M')],
      vcs_branch: () => branch,
      vcs_log: () => [{ hash: 'h', shortHash: 'h', message: 'm', author: 'a', timestamp: 1 }],
    });
    await store().refresh();
    expect(fake.calls).toEqual([
      { cmd: 'vcs_status', args: {} },
      { cmd: 'vcs_branch', args: {} },
      { cmd: 'vcs_log', args: { limit: 20 } },
    ]);
    expect(store()).toMatchObject({ files: [file('a.txt', null, 'M')], branch, loading: false });
    expect(store().log).toHaveLength(1);
  });

  it('an answer older than the newest refresh started is dropped', async () => {
    const first = deferred<ScmFile[]>();
    let calls = 0;
    installFakeBridge({
      vcs_status: () => (++calls === 1 ? first.promise : [file('new.txt', null, '?')]),
      vcs_branch: () => branch,
      vcs_log: () => [],
    });
    const older = store().refresh();
    const newer = store().refresh();
    await newer;
    first.resolve([file('stale.txt', null, 'M')]);
    await older;
    expect(store().files).toEqual([file('new.txt', null, '?')]);
  });

  it('stores a failure as the error and a selected file gets its diff again', async () => {
    let fail = true;
    installFakeBridge({
      vcs_status: () => {
        if (fail) throw 'could not open the repository';
        return [];
      },
      vcs_branch: () => null,
      vcs_log: () => [],
      vcs_diff: () => {
        throw 'broken';
      },
    });
    await store().refresh();
    expect(store()).toMatchObject({ error: 'could not open the repository', loading: false });
    fail = false;
    useScmStore.setState({ selectedFile: 'a.txt', selectedStaged: true, diff: [] });
    await store().refresh();
    expect(store().error).toBeNull();
    expect(store().diff).toEqual([]);
  });

  it('fs:changed refreshes everything with the overlay open, else only the branch', async () => {
    const fake = installFakeBridge({ vcs_status: () => [], vcs_log: () => [] });
    reactToFileChanges();
    await flush();
    expect(fake.names()).toEqual(['vcs_branch']);
    useViewStore.getState().openVcs();
    reactToFileChanges();
    await flush();
    expect(fake.names()).toEqual(['vcs_branch', 'vcs_status', 'vcs_branch', 'vcs_log']);
  });
});

describe('changes and commit', () => {
  it('stage all sends the unstaged paths in one call, unstage all the staged ones', async () => {
    const fake = installFakeBridge({ vcs_status: () => [], vcs_log: () => [] });
    useScmStore.setState({
      files: [file('a', 'M', 'M'), file('b', null, '?'), file('c', 'A', null)],
    });
    await store().stageAll();
    expect(fake.calls[0]).toEqual({ cmd: 'vcs_stage', args: { paths: ['a', 'b'] } });
    useScmStore.setState({ files: [file('a', 'M', 'M'), file('c', 'A', null)] });
    await store().unstageAll();
    expect(fake.calls.filter((c) => c.cmd === 'vcs_unstage')).toEqual([
      { cmd: 'vcs_unstage', args: { paths: ['a', 'c'] } },
    ]);
  });

  it('a failed stage is not shown and the lists stay until the next refresh', async () => {
    const fake = installFakeBridge({
      vcs_stage: () => {
        throw 'index locked';
      },
    });
    useScmStore.setState({ files: [file('a', null, 'M')] });
    await store().stageFile('a');
    expect(store()).toMatchObject({ error: null, files: [file('a', null, 'M')] });
    expect(fake.names()).toEqual(['vcs_stage']);
  });

  it('commit sends the trimmed message, then clears the box, the selection and the diff', async () => {
    const fake = installFakeBridge({ vcs_commit: () => 'abc1234', vcs_status: () => [] });
    useScmStore.setState({
      commitMessage: '  fix it \n',
      selectedFile: 'a',
      diff: [{ header: 'h', lines: [], oldStart: 1, oldLines: 1, newStart: 1, newLines: 1 }],
    });
    await store().commit();
    expect(fake.calls[0]).toEqual({ cmd: 'vcs_commit', args: { message: 'fix it' } });
    expect(store()).toMatchObject({
      commitMessage: '',
      selectedFile: null,
      diff: [],
      committing: false,
    });
    expect(fake.names()).toContain('vcs_status');
  });

  it('a blank message sends nothing and a failed commit shows its text', async () => {
    const fake = installFakeBridge({
      vcs_commit: () => {
        throw "config value 'user.name' was not found";
      },
    });
    useScmStore.setState({ commitMessage: '   ' });
    await store().commit();
    expect(fake.calls).toEqual([]);
    useScmStore.setState({ commitMessage: 'msg' });
    await store().commit();
    expect(store()).toMatchObject({
      error: "config value 'user.name' was not found",
      committing: false,
      commitMessage: 'msg',
    });
  });
});

describe('badges and the branch item', () => {
  it('maps statuses to letters and classes', () => {
    expect(statusBadge('R')).toEqual({ letter: 'R', className: 'badge-R' });
    expect(statusBadge('?')).toEqual({ letter: 'U', className: 'badge-?' });
    expect(statusBadge('!')).toEqual({ letter: 'C', className: 'badge-!' });
    expect(statusBadge(null)).toEqual({ letter: '', className: 'badge-U' });
  });

  it('knows the record that says an opened folder is set up', () => {
    expect(isWorkspaceOpenedRecord({ category: 'workspace', message: 'Workspace opened: w' })).toBe(
      true,
    );
    expect(isWorkspaceOpenedRecord({ category: 'workspace', message: 'Watching 3' })).toBe(false);
    expect(isWorkspaceOpenedRecord(null)).toBe(false);
  });

  it('the tooltip names the upstream and the counts above zero', () => {
    expect(branchTooltip(branch)).toBe('main → origin/main, 2 ahead, 1 behind');
    expect(branchTooltip({ ...branch, behind: 0 })).toBe('main → origin/main, 2 ahead');
    expect(branchTooltip({ ...branch, upstream: null })).toBe('main (no upstream)');
  });
});
