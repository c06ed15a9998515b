import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { openFolder, openWindow, startDriver, waitFor } from '../harness.mjs';

// The real pyright of tools/lsp-servers (scripts/setup installs it), on the program's PATH.
const servers = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'tools', 'lsp-servers', 'node_modules', '.bin');

let driver;
before(async () => {
  assert.ok(existsSync(join(servers, 'pyright-langserver')), `no language servers in ${servers}: run scripts/setup`);
  process.env.PATH = `${servers}${delimiter}${process.env.PATH ?? '/usr/bin:/bin'}`;
  driver = await startDriver();
});
after(() => driver?.stop());

const row = (path) => By.css(`[data-tree-path="${path}"]`);

test('a Python file with type errors shows its marker, its problems rows and count, and the ready server', async () => {
  const parent = mkdtempSync(join(tmpdir(), 'qor-e2e-lsp-'));
  // A folder whose name a URI must encode: the diagnostics must still find the file.
  const folder = join(parent, 'My Proj #1 é');
  mkdirSync(folder);
  // Two errors and a warning (an unused expression).
  writeFileSync(join(folder, 'main.py'), 'count: int = "three"\ntotal: str = 4\ncount\nprint(count, total)\n');
  const { session } = await openWindow(driver, 'lsp');
  try {
    await openFolder(session, folder);
    const file = await session.wait(until.elementLocated(row(`${folder}/main.py`)), 20000);
    await file.click();
    await session.wait(until.elementLocated(By.css('.cm-content')), 20000);

    await waitFor(
      session,
      '"✓ Pyright" in the status bar',
      async () => {
        const items = await session.findElements(By.css('.status-lsp'));
        return items.length === 1 && (await items[0].getText()) === '✓ Pyright';
      },
      90000,
    );
    await waitFor(session, 'the error marker', async () => (await session.findElements(By.css('.cm-lintRange-error'))).length > 0, 90000);

    await session.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('m').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    const problem = await session.wait(until.elementLocated(By.css('.prob-row-error')), 20000);
    assert.match(await problem.getText(), /str|int/);
    const name = await session.findElement(By.css('.prob-file-name'));
    assert.equal(await name.getText(), 'main.py');

    // The Problems tab counts errors and warnings together, with a badge for each.
    // (textContent: the tabs are drawn in capitals)
    const tab = await session.findElement(By.css('.panel-mode[aria-selected="true"]'));
    const label = () => tab.getAttribute('textContent');
    await waitFor(session, 'the Problems count', async () => (await label()) === 'Problems (3)21', 20000, label);
    assert.equal(await tab.findElement(By.css('.panel-badge.errors')).getText(), '2');
    assert.equal(await tab.findElement(By.css('.panel-badge.warnings')).getText(), '1');
  } finally {
    await session.quit().catch(() => {});
    rmSync(parent, { recursive: true, force: true });
  }
});
