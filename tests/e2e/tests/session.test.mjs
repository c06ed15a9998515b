import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openWindow, startDriver, waitFor } from '../harness.mjs';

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
