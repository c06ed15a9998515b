import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { chord, invoke, openFolder, openWindow, startDriver, waitFor, waitForExit } from '../harness.mjs';

let driver;
before(async () => {
  driver = await startDriver();
});
after(() => driver?.stop());

const env = (folder) => ({ ...process.env, HOME: folder, GIT_CONFIG_NOSYSTEM: '1' });

// A file of 4,000 lines changed by 5,000 commits, 40 lines each, with lines of the first commit
// still in place: git's blame of it walks the whole history, for seconds.
function longHistory() {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-blame-'));
  execFileSync('git', ['init', '-q', '-b', 'main', '.'], { cwd: folder, env: env(folder) });
  const lines = Array.from({ length: 4000 }, (_, i) => `line ${i} of the file\n`);
  const parts = [];
  for (let n = 0; n < 5000; n++) {
    for (let j = 0; n > 0 && j < 40; j++) {
      const k = 1 + ((n * 7919 + j * 104729) % 3999);
      lines[k] = `line ${k} changed in ${n}\n`;
    }
    const data = Buffer.from(lines.join(''));
    const message = `change ${n}\n`;
    parts.push(
      Buffer.from(
        `commit refs/heads/main\ncommitter Gen <g@example.invalid> ${1700000000 + n} +0000\n` +
          `data ${message.length}\n${message}M 100644 inline big.txt\ndata ${data.length}\n`,
      ),
      data,
      Buffer.from('\n'),
    );
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: folder, env: env(folder), input: Buffer.concat(parts) });
  execFileSync('git', ['reset', '-q', '--hard'], { cwd: folder, env: env(folder) });
  return folder;
}

// The git blames running on `folder`'s repository, by process id.
function blamesOf(folder) {
  const found = [];
  for (const name of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    let args;
    try {
      args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (args.includes('blame') && args.includes(`--work-tree=${folder}/`)) found.push(Number(name));
  }
  return found;
}

async function toggleBlame(session) {
  await chord(session, Key.CONTROL, Key.SHIFT, 'p');
  const input = await session.wait(until.elementLocated(By.css('[aria-label="Command"]')), 10000);
  await input.sendKeys('toggle blame');
  await input.sendKeys(Key.ENTER);
}

async function openBigFile(session, folder) {
  const row = await session.wait(until.elementLocated(By.css(`[data-tree-path="${folder}/big.txt"]`)), 20000);
  await row.click();
  const content = await session.wait(until.elementLocated(By.css('.cm-content')), 20000);
  await waitFor(session, 'the file in the editor', async () => (await content.getText()).includes('line 0 of'));
}

// Some lines are named while git still works out the rest.
async function firstLinesWhileRunning(session, folder) {
  await waitFor(
    session,
    'blamed lines beside lines still being found',
    async () =>
      blamesOf(folder).length === 1 &&
      (await session.findElements(By.css('.cm-blame-gutter .cm-blame-first'))).length > 0 &&
      (await session.findElements(By.css('.cm-blame-gutter .cm-blame-pending'))).length > 0,
    30000,
  );
}

test('blame shows its first lines while it runs, stops with its tab, and never holds the exit', async () => {
  const folder = longHistory();
  const { session, exitFile } = await openWindow(driver, 'blame');
  try {
    await openFolder(session, folder);
    await openBigFile(session, folder);
    await toggleBlame(session);
    await firstLinesWhileRunning(session, folder);
    const title = await session.findElement(By.css('.cm-blame-gutter .cm-blame-first')).getAttribute('title');
    assert.match(title, /^[0-9a-f]{8} Gen, \d{4}-\d\d-\d\d\nchange \d+$/);

    await session.findElement(By.css('.tab-close[aria-label="Close big.txt"]')).click();
    await waitFor(session, 'the blame stopped with its tab', async () => blamesOf(folder).length === 0, 5000);

    await openBigFile(session, folder);
    await toggleBlame(session);
    await firstLinesWhileRunning(session, folder);
    const closing = Date.now();
    await invoke(session, 'window_force_close').catch(() => {});
    assert.equal(await waitForExit(exitFile, 5000), 0);
    const took = Date.now() - closing;
    assert.ok(took <= 1000, `the window took ${took} ms to end`);
    assert.deepEqual(blamesOf(folder), []);
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});
