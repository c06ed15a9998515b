import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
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

// A Django-shaped folder whose manage.py is a plain program, with a virtual environment whose
// interpreter is Debian's (the one that imports debugpy), found the way a user's .venv is.
function djangoFolder() {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-debug-'));
  writeFileSync(join(folder, 'manage.py'), 'x = 41\ny = x + 1\nprint("result", y)\n');
  mkdirSync(join(folder, '.venv', 'bin'), { recursive: true });
  symlinkSync('/usr/bin/python3', join(folder, '.venv', 'bin', 'python'));
  return folder;
}

const statusText = (session) =>
  session.executeScript('return document.querySelector(".run-debug-status")?.textContent ?? ""');

test('a Python program started with stop on entry pauses and shows its call stack', async () => {
  const { session } = await openWindow(driver, 'debug');
  const folder = djangoFolder();
  try {
    await openFolder(session, folder);
    // The view finds its configurations through the file-name index, which fills after the open.
    await waitFor(session, 'the index to hold manage.py', async () => {
      const found = await invoke(session, 'search_files', { query: 'manage.py', limit: 20 });
      return found.ok && found.value.some((p) => p.endsWith('manage.py'));
    });

    const open = await session.wait(
      until.elementLocated(By.css('.activity-item[aria-label="Run & Debug"]')),
      30000,
      'the activity bar',
    );
    await open.click();
    const select = await session.wait(
      until.elementLocated(By.css('.run-debug select')),
      30000,
      'the Run & Debug view',
    );
    await waitFor(session, 'the Django configurations', async () =>
      (await select.getText()).includes('Django: runserver (debug)'),
    );
    await session
      .findElement(By.xpath('//select/option[text()="Django: runserver (debug)"]'))
      .click();
    await session.findElement(By.css('.run-debug-entry input')).click();
    await session.findElement(By.css('button[aria-label="Start Debugging"]')).click();

    await waitFor(
      session,
      'the paused session',
      async () => (await statusText(session)) === '⏸ Paused — manage.py',
      60000,
      async () => `the status shows "${await statusText(session)}"`,
    );
    const stack = await waitFor(session, 'the call stack', async () => {
      const frames = await session.findElements(By.css('.run-debug-frames li'));
      return frames.length > 0 && (await frames[0].getText());
    });
    assert.match(stack, /manage\.py:1/);

    await session.findElement(By.css('button[aria-label="Stop"]')).click();
    await waitFor(session, 'the ended session', async () =>
      (await statusText(session)).startsWith('■ Terminated'),
    );
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});
