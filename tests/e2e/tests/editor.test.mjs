import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { openFolder, openWindow, startDriver, waitFor } from '../harness.mjs';

let driver;
before(async () => {
  driver = await startDriver();
});
after(() => driver?.stop());

const row = (path) => By.css(`[data-tree-path="${path}"]`);

test('a folder opened through the page is browsed, edited, saved, renamed and searched', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-editor-'));
  mkdirSync(join(folder, 'src'));
  writeFileSync(join(folder, 'src', 'main.ts'), 'export const answer = 41;\n');
  writeFileSync(join(folder, 'src', 'util.ts'), 'export const needle = "found";\n');
  writeFileSync(join(folder, 'README.md'), '# Fixture\n');
  const { session } = await openWindow(driver, 'editor');
  try {
    const added = await openFolder(session, folder);
    assert.equal(added.path, folder);

    const src = await session.wait(until.elementLocated(row(`${folder}/src`)), 20000);
    await src.click();
    const main = await session.wait(until.elementLocated(row(`${folder}/src/main.ts`)), 20000);
    await main.click();

    const content = await session.wait(until.elementLocated(By.css('.cm-content')), 20000);
    await waitFor(session, 'the file text in the editor', async () => (await content.getText()).includes('answer = 41'));
    await content.click();
    await session.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys('// edited').perform();
    await waitFor(session, 'the dirty dot', async () => (await session.findElements(By.css('.tab--active .tab-dirty'))).length === 1);
    await session.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await waitFor(session, 'the edit on disk', async () => readFileSync(join(folder, 'src', 'main.ts'), 'utf8').includes('// edited'));
    await waitFor(session, 'a clean tab', async () => (await session.findElements(By.css('.tab--active .tab-dirty'))).length === 0);

    const readme = await session.findElement(row(`${folder}/README.md`));
    await session.actions().contextClick(readme).perform();
    const rename = await session.wait(until.elementLocated(By.xpath("//div[contains(@class,'tree-menu')]/button[text()='Rename']")), 10000);
    await rename.click();
    // The input starts focused with its text selected: typing replaces the name.
    await session.wait(until.elementLocated(By.css('.tree-input')), 10000);
    await session.actions().sendKeys('notes.md', Key.ENTER).perform();
    await waitFor(session, 'the renamed file', async () => existsSync(join(folder, 'notes.md')) && !existsSync(join(folder, 'README.md')));
    await session.wait(until.elementLocated(row(`${folder}/notes.md`)), 20000);

    await session.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('f').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    const query = await session.wait(until.elementLocated(By.css('.search-input')), 10000);
    await query.sendKeys('needle');
    const match = await session.wait(until.elementLocated(By.css('.search-match')), 20000);
    await waitFor(session, 'the match text', async () =>
      session.executeScript('return arguments[0].textContent.includes(\'needle = "found"\')', match),
    );
    await match.click();
    await waitFor(session, 'the match opened in a tab', async () => {
      const tab = await session.findElement(By.css('.tab--active'));
      return (await tab.getAttribute('data-tab-path')) === `${folder}/src/util.ts`;
    });
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});
