import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { openFolder, openWindow, startDriver, waitFor } from '../harness.mjs';

// A new user's machine: the setup installed the language servers into tools/lsp-servers, and
// nobody put that folder on PATH. Any PATH folder that has the server is taken out, so only the
// servers folder the program was built with can supply it.
let driver;
let savedPath;
before(async () => {
  savedPath = process.env.PATH;
  const folders = (savedPath ?? '/usr/bin:/bin')
    .split(delimiter)
    .filter((folder) => folder && !existsSync(join(folder, 'pyright-langserver')));
  process.env.PATH = folders.join(delimiter);
  driver = await startDriver();
});
after(() => {
  process.env.PATH = savedPath;
  driver?.stop();
});

const row = (path) => By.css(`[data-tree-path="${path}"]`);
const statusItems = async (session) =>
  Promise.all((await session.findElements(By.css('.status-lsp'))).map((item) => item.getText()));

test('pyright is found in the servers folder with no PATH change', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-lsp-found-'));
  writeFileSync(join(folder, 'main.py'), 'count: int = "three"\nprint(count)\n');
  const { session } = await openWindow(driver, 'lsp-found');
  try {
    await openFolder(session, folder);
    (await session.wait(until.elementLocated(row(`${folder}/main.py`)), 20000)).click();
    await session.wait(until.elementLocated(By.css('.cm-content')), 20000);
    await waitFor(
      session,
      '"✓ Pyright" in the status bar',
      async () => (await statusItems(session)).join('|') === '✓ Pyright',
      90000,
      async () => `the status bar shows ${JSON.stringify(await statusItems(session))}`,
    );
    await waitFor(session, 'the error marker', async () => (await session.findElements(By.css('.cm-lintRange-error'))).length > 0, 90000);

    await session.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('m').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    const problem = await session.wait(until.elementLocated(By.css('.prob-row-error')), 20000);
    assert.match(await problem.getText(), /str|int/);
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});
