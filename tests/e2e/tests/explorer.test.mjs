import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { invoke, openFolder, openWindow, startDriver, waitFor } from '../harness.mjs';

let driver;
before(async () => {
  driver = await startDriver();
});
after(() => driver?.stop());

const countFiles = (node) =>
  node.is_dir ? (node.children ?? []).reduce((n, child) => n + countFiles(child), 0) : 1;

// A tree answer of well over a megabyte is not carried in the bridge's reply but fetched by the
// page: the explorer must draw it, and a second call must get it whole as well.
test('a folder whose tree answer is large is drawn and answered whole', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-large-tree-'));
  const folders = 15;
  const perFolder = 1000;
  for (let f = 0; f < folders; f++) {
    const dir = join(folder, `part-${String(f).padStart(2, '0')}`);
    mkdirSync(dir);
    for (let i = 0; i < perFolder; i++) writeFileSync(join(dir, `entry-${String(i).padStart(4, '0')}.txt`), '');
  }
  const { session } = await openWindow(driver, 'explorer-large');
  try {
    await openFolder(session, folder);
    const part = await session.wait(until.elementLocated(By.css(`[data-tree-path="${folder}/part-07"]`)), 30000);
    await part.click();
    // Only the rows in view are drawn: the folder's last entry shows once the view is scrolled to it.
    const last = By.css(`[data-tree-path="${folder}/part-07/entry-0999.txt"]`);
    await waitFor(session, 'the last entry of the opened folder', async () => {
      if ((await session.findElements(last)).length > 0) return true;
      await session.executeScript(`const box = document.querySelector('.explorer-body'); box.scrollBy(0, box.clientHeight);`);
      return false;
    }, 20000);
    const drawn = await session.executeScript(`return document.querySelectorAll('[data-tree-path]').length`);
    assert.ok(drawn < 200, `${drawn} rows drawn`);

    const refreshed = await invoke(session, 'workspace_refresh');
    assert.equal(refreshed.ok, true, JSON.stringify(refreshed.value).slice(0, 200));
    assert.ok(JSON.stringify(refreshed.value).length > 1024 * 1024);
    assert.equal(countFiles(refreshed.value), folders * perFolder);
    assert.equal(refreshed.value.children[3].children[5].path, `${folder}/part-03/entry-0005.txt`);
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});
