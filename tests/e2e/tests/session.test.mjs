import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { openWindow, startDriver, waitFor, waitForExit } from '../harness.mjs';

let driver;
before(async () => {
  driver = await startDriver();
});
after(() => driver?.stop());

const tabPaths = (session) =>
  session.executeScript(
    `return [...document.querySelectorAll('.tab[data-tab-path]')].map((t) => t.dataset.tabPath);`,
  );

test('a window reopens the last session at start: folder, file tab, scratch tab; a blank buffer is pruned', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-session-'));
  const file = join(folder, 'notes.txt');
  writeFileSync(file, 'hello from the file\n');
  const appData = join(driver.home, 'config', 'com.scrivlet.desktop');
  const scratchDir = join(appData, 'scratch');
  mkdirSync(scratchDir, { recursive: true });
  const buffer = (id, name, content) =>
    writeFileSync(
      join(scratchDir, `${id}.json`),
      JSON.stringify({ id, name, content, updatedAt: 1_700_000_000 }, null, 2),
    );
  buffer('kept', 'Kept note', 'remember this');
  buffer('blank', 'Untitled-1', '');
  writeFileSync(
    join(appData, 'session.json'),
    JSON.stringify({
      workspacePath: folder,
      openFiles: [file, 'scratch://kept', 'scratch://missing'],
      activeFile: file,
    }),
  );

  const { session } = await openWindow(driver, 'session');
  try {
    const shown = await waitFor(
      session,
      'the restored tabs',
      async () => {
        const paths = await tabPaths(session);
        return paths.length === 2 ? paths : false;
      },
      30000,
      async () => `tabs: ${JSON.stringify(await tabPaths(session))}`,
    );
    assert.deepEqual(shown, [file, 'scratch://kept']);
    const scratchTitle = await session.executeScript(
      `return document.querySelector('.tab--scratch')?.title ?? '';`,
    );
    assert.match(scratchTitle, /^Kept note/);
    const active = await session.executeScript(
      `return document.querySelector('.tab--active')?.dataset.tabPath ?? null;`,
    );
    assert.equal(active, file);
    // The folder is open: its tree shows the file.
    await waitFor(session, 'the folder tree', () =>
      session.executeScript(`return document.body.innerText.includes('notes.txt');`),
    );
    await waitFor(
      session,
      'the blank buffer pruned',
      () => !existsSync(join(scratchDir, 'blank.json')),
    );
    assert.equal(existsSync(join(scratchDir, 'kept.json')), true);
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});

test('text typed into a scratch buffer 100 ms before the window closes is there after a restart', async () => {
  const text = 'typed just before closing';
  const scratchDir = join(driver.home, 'config', 'com.scrivlet.desktop', 'scratch');
  const first = await openWindow(driver, 'scratch-close');
  try {
    // The editor takes keys only outside agent focus mode, which a first start may open in.
    await first.session.executeScript(
      `document.querySelector('.activity-bar button[aria-label="Explorer"]')?.click();`,
    );
    await first.session.actions().keyDown(Key.CONTROL).sendKeys('n').keyUp(Key.CONTROL).perform();
    await first.session.wait(until.elementLocated(By.css('.tab--scratch.tab--active')), 10000);
    const content = await first.session.findElement(By.css('.cm-content'));
    // The close request follows the keys by 100 ms, well inside the buffer's 400 ms save delay.
    await content.sendKeys(text);
    await first.session.executeScript(
      `setTimeout(() => window.__QOR__.invoke('plugin:window|close', { label: 'main' }), 100);`,
    );
    assert.equal(await waitForExit(first.exitFile, 20000), 0);
  } finally {
    await first.session.quit().catch(() => {});
  }
  const stored = readdirSync(scratchDir).map((name) =>
    JSON.parse(readFileSync(join(scratchDir, name), 'utf8')),
  );
  assert.ok(stored.some((buffer) => buffer.content === text), JSON.stringify(stored));

  const second = await openWindow(driver, 'scratch-reopen');
  try {
    await waitFor(
      second.session,
      'the scratch text restored',
      () =>
        second.session.executeScript(
          `return document.querySelector('.tab--active.tab--scratch') !== null &&
             (document.querySelector('.cm-content')?.innerText ?? '').includes(arguments[0]);`,
          text,
        ),
      30000,
    );
  } finally {
    await second.session.quit().catch(() => {});
  }
});
