import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

// The text the shown editor holds, line by line.
const shownText = (session) =>
  session.executeScript(
    "return [...document.querySelectorAll('.cm-content .cm-line')].map((l) => l.textContent).join('\\n')",
  );

test('a rename across files keeps the unsaved edits of a file open in a background tab', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-rename-'));
  writeFileSync(join(folder, 'lib.py'), 'def old_name():\n    return 1\n');
  writeFileSync(join(folder, 'main.py'), 'from lib import old_name\n\nprint(old_name())\n');
  const { session } = await openWindow(driver, 'lsp-rename');
  try {
    await openFolder(session, folder);
    // main.py gets an unsaved line, then lib.py is opened over it.
    await (await session.wait(until.elementLocated(row(`${folder}/main.py`)), 20000)).click();
    await waitFor(session, 'main.py in the editor', async () => /print\(old_name/.test(await shownText(session)));
    await (await session.findElement(By.css('.cm-content'))).click();
    await session.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys('# kept').perform();
    await waitFor(session, 'the unsaved mark', async () => (await session.findElements(By.css('.tab-dirty'))).length === 1);
    await (await session.findElement(row(`${folder}/lib.py`))).click();
    await waitFor(session, 'lib.py in the editor', async () => /def old_name/.test(await shownText(session)));
    await waitFor(
      session,
      '"✓ Pyright" in the status bar',
      async () => (await session.findElement(By.css('.status-lsp')).getText()) === '✓ Pyright',
      90000,
    );

    // F2 on the name in lib.py renames it in both files.
    await (await session.findElement(By.css('.cm-content'))).click();
    await session.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).perform();
    await session.actions().sendKeys(Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_RIGHT).perform();
    await session.actions().sendKeys(Key.F2).perform();
    const input = await session.wait(until.elementLocated(By.css('.lsp-rename input[aria-label="New name"]')), 20000);
    // The field starts with the old name selected.
    await input.sendKeys('new_name', Key.ENTER);
    const onDisk = () => readFileSync(join(folder, 'main.py'), 'utf8');
    await waitFor(session, 'the rename on disk', async () => /new_name/.test(readFileSync(join(folder, 'lib.py'), 'utf8')) && /new_name/.test(onDisk()), 60000, async () =>
      `lib.py ${JSON.stringify(readFileSync(join(folder, 'lib.py'), 'utf8'))}, main.py ${JSON.stringify(onDisk())}, shown ${JSON.stringify(await shownText(session))}`);
    assert.equal(onDisk(), 'from lib import new_name\n\nprint(new_name())\n# kept');

    // The background tab shows the renamed text, and saving it keeps the rename.
    const tab = await session.findElement(By.css(`[data-tab-path="${folder}/main.py"]`));
    await tab.click();
    await waitFor(session, 'main.py in the editor', async () => /print\(/.test(await shownText(session)));
    assert.equal(await shownText(session), 'from lib import new_name\n\nprint(new_name())\n# kept');
    await (await session.findElement(By.css('.cm-content'))).click();
    await session.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await waitFor(session, 'no unsaved mark', async () => (await session.findElements(By.css('.tab-dirty'))).length === 0);
    assert.equal(onDisk(), 'from lib import new_name\n\nprint(new_name())\n# kept');

    // The server judges the renamed text: the import resolves, so main.py has no error.
    await session.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('m').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitFor(session, 'main.py without errors', async () => (await session.findElements(By.css('.prob-row-error'))).length === 0 && (await session.findElements(By.css('.cm-lintRange-error'))).length === 0, 30000);
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});

test('a file reloaded from disk gets the server’s diagnostics for its new text', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-reload-'));
  writeFileSync(join(folder, 'main.py'), 'count: int = "three"\nprint(count)\n');
  const { session } = await openWindow(driver, 'lsp-reload');
  try {
    await openFolder(session, folder);
    await (await session.wait(until.elementLocated(row(`${folder}/main.py`)), 20000)).click();
    await waitFor(session, 'the error marker', async () => (await session.findElements(By.css('.cm-lintRange-error'))).length > 0, 90000);
    writeFileSync(join(folder, 'main.py'), 'count: int = 3\nprint(count)\n');
    await waitFor(session, 'the reloaded text', async () => (await shownText(session)).startsWith('count: int = 3'), 20000);
    await waitFor(session, 'the marker gone', async () => (await session.findElements(By.css('.cm-lintRange-error'))).length === 0, 30000);
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});
