import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { openFolder, openWindow, startDriver, waitFor } from '../harness.mjs';

let driver;
before(async () => {
  driver = await startDriver();
});
after(() => driver?.stop());

// The fixture repository is made with the git command line, away from the machine's own setup.
function git(folder, ...args) {
  return execFileSync('git', args, {
    cwd: folder,
    encoding: 'utf8',
    env: { ...process.env, HOME: folder, GIT_CONFIG_NOSYSTEM: '1' },
  });
}

test('a repository opened through the page is staged and committed from the overlay', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-vcs-'));
  git(folder, 'init', '-q', '-b', 'main', '.');
  git(folder, 'config', 'user.name', 'E2E Tester');
  git(folder, 'config', 'user.email', 'e2e@example.invalid');
  writeFileSync(join(folder, 'a.txt'), 'one\ntwo\nthree\n');
  git(folder, 'add', 'a.txt');
  git(folder, 'commit', '-q', '-m', 'first');
  // A later second: an edit of the same size within the commit's second would look unchanged to
  // every stat-based check once an index is written after it.
  await new Promise((r) => setTimeout(r, 1100));
  writeFileSync(join(folder, 'a.txt'), 'one\nTWO\nthree\n');
  writeFileSync(join(folder, 'new.txt'), 'new file\n');

  const { session } = await openWindow(driver, 'vcs');
  try {
    await openFolder(session, folder);
    const branch = await session.wait(until.elementLocated(By.css('.status-branch')), 20000);
    await waitFor(session, 'the branch item', async () => (await branch.getText()).includes('main'));
    await branch.click();

    await session.wait(until.elementLocated(By.css('.scm-overlay')), 20000);
    const stage = await session.wait(
      until.elementLocated(By.css('.scm-file[data-path="new.txt"] button[title="Stage changes"]')),
      20000,
    );
    await stage.click();
    await session.wait(
      until.elementLocated(By.css('.scm-file[data-path="new.txt"] button[title="Unstage changes"]')),
      20000,
    );

    const message = await session.findElement(By.css('.scm-commit textarea'));
    await message.sendKeys('add the new file');
    const commit = await session.findElement(By.css('.scm-commit-button'));
    await waitFor(session, 'the commit button enabled', async () => commit.isEnabled());
    assert.equal(await commit.getText(), 'Commit to main');
    await commit.click();
    await waitFor(session, 'the commit in the repository', async () =>
      git(folder, 'log', '--format=%s').startsWith('add the new file\n'),
    );
    assert.equal(git(folder, 'show', '--name-only', '--format=', 'HEAD'), 'new.txt\n');
    // Opening the folder also points Claude Code at the project memory (.claude/), which is not
    // part of what was staged.
    assert.equal(git(folder, 'status', '--porcelain', '--', 'a.txt', 'new.txt'), ' M a.txt\n');
    await session.findElement(By.css('.scm-overlay button[title="Close"]')).click();

    const file = await session.wait(until.elementLocated(By.css(`[data-tree-path="${folder}/a.txt"]`)), 20000);
    await file.click();
    await session.wait(until.elementLocated(By.css('.cm-git-gutter .cm-git-mark--modified')), 20000);
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});
