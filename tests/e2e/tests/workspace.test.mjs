import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { invoke, openWindow, startDriver } from '../harness.mjs';

let driver;
before(async () => {
  driver = await startDriver();
});
after(() => driver?.stop());

test('an opened folder shows its tree, is searched, and reports a written file', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-workspace-'));
  mkdirSync(join(folder, 'src'));
  mkdirSync(join(folder, 'node_modules'));
  writeFileSync(join(folder, 'src', 'main.ts'), 'const needle = 1;\n');
  writeFileSync(join(folder, 'README.md'), 'no match here\n');
  const { session } = await openWindow(driver, 'workspace');
  try {
    await session.executeScript(
      `window.__changes = [];
       window.__QOR__.listen('fs:changed', (paths) => window.__changes.push(...paths));`,
    );
    const opened = await invoke(session, 'workspace_open', { path: folder });
    assert.equal(opened.ok, true, JSON.stringify(opened.value));
    assert.deepEqual(
      opened.value.children.map((child) => child.name),
      ['src', 'README.md'],
    );
    assert.equal(opened.value.children[0].children[0].path, `${folder}/src/main.ts`);

    const hits = await invoke(session, 'search_content', { root: folder, query: 'needle' });
    assert.equal(hits.ok, true, JSON.stringify(hits.value));
    assert.deepEqual(hits.value, [
      { path: `${folder}/src/main.ts`, line: 1, column: 7, text: 'const needle = 1;' },
    ]);

    // The watcher is set up by a task after the answer: write until its event arrives.
    const written = `${folder}/src/new.ts`;
    await session.wait(async () => {
      const write = await invoke(session, 'fs_write', { path: written, content: 'x' });
      assert.equal(write.ok, true, JSON.stringify(write.value));
      await session.sleep(300);
      return session.executeScript(`return window.__changes.includes(arguments[0]);`, written);
    }, 20000);

    await session.wait(async () => {
      const found = await invoke(session, 'search_files', { query: 'new.ts' });
      return found.ok && found.value.includes('src/new.ts');
    }, 20000);
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});
