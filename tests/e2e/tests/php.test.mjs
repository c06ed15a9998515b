import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { invoke, openFolder, openWindow, startDriver, waitFor } from '../harness.mjs';

// The real intelephense of tools/lsp-servers, and Debian's php with Xdebug (scripts/setup
// installs both).
const servers = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'tools', 'lsp-servers', 'node_modules', '.bin');

let driver;
before(async () => {
  assert.ok(existsSync(join(servers, 'intelephense')), `no intelephense in ${servers}: run scripts/setup`);
  assert.ok(existsSync('/usr/bin/php'), 'no php: run scripts/setup');
  process.env.PATH = `${servers}${delimiter}${process.env.PATH ?? '/usr/bin:/bin'}`;
  driver = await startDriver();
});
after(() => driver?.stop());

const row = (path) => By.css(`[data-tree-path="${path}"]`);
const statusText = (session) =>
  session.executeScript('return document.querySelector(".run-debug-status")?.textContent ?? ""');
const outputText = (session) =>
  session.executeScript('return document.querySelector(".run-debug-output")?.textContent ?? ""');

// Processes whose command line names `folder`: what a debug session left behind.
function processesIn(folder) {
  const lines = execFileSync('ps', ['-eo', 'pid=,stat=,args='], { encoding: 'utf8' }).split('\n');
  return lines.filter((line) => line.includes(folder) && !/^\s*\d+\s+Z/.test(line));
}

function phpFolder(script) {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-php-'));
  writeFileSync(join(folder, 'composer.json'), '{}\n');
  writeFileSync(join(folder, 'index.php'), script);
  return folder;
}

async function openDebugView(session, folder) {
  await openFolder(session, folder);
  await waitFor(session, 'the index to hold composer.json', async () => {
    const found = await invoke(session, 'search_files', { query: 'composer.json', limit: 10 });
    return found.ok && found.value.some((p) => p.endsWith('composer.json'));
  });
  const open = await session.wait(until.elementLocated(By.css('.activity-item[aria-label="Run & Debug"]')), 30000);
  await open.click();
  const select = await session.wait(until.elementLocated(By.css('.run-debug select')), 30000);
  await waitFor(session, 'the PHP configurations', async () => (await select.getText()).includes('PHP: index.php'));
  // The script comes first, so it is the one selected.
  assert.equal(await session.executeScript('const s = document.querySelector(".run-debug select"); return s.options[s.selectedIndex].text'), 'PHP: index.php');
}

test('intelephense answers hover and diagnostics for a PHP file', async () => {
  const folder = phpFolder('<?php\nfunction add(int $a, int $b): int { return $a + $b; }\n$total = add(1, 2);\n$broken = ;\n');
  const { session } = await openWindow(driver, 'php-lsp');
  try {
    await openFolder(session, folder);
    const file = await session.wait(until.elementLocated(row(`${folder}/index.php`)), 20000);
    await file.click();
    await session.wait(until.elementLocated(By.css('.cm-content')), 20000);
    await waitFor(session, '"✓ Intelephense" in the status bar', async () => {
      const items = await session.findElements(By.css('.status-lsp'));
      return items.length === 1 && (await items[0].getText()) === '✓ Intelephense';
    }, 90000);
    await waitFor(session, 'the syntax error marker', async () => (await session.findElements(By.css('.cm-lintRange-error'))).length > 0, 90000);
    const hover = await waitFor(session, 'the hover of add()', async () => {
      const answer = await invoke(session, 'lsp_hover', { path: `${folder}/index.php`, line: 2, character: 10 });
      return answer.ok && answer.value && JSON.stringify(answer.value);
    }, 30000);
    assert.match(hover, /function add\(int \$a, int \$b\): int/);
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});

test('a PHP script stops on entry, steps, shows $total and runs to its end with its output', async () => {
  const folder = phpFolder(
    '<?php\n$items = [1, 2, 3];\n$total = 0;\nforeach ($items as $i) {\n    $total += $i;\n}\necho "total: $total\\n";\n',
  );
  const { session } = await openWindow(driver, 'php-debug');
  try {
    await openDebugView(session, folder);
    await session.findElement(By.css('.run-debug-entry input')).click();
    await session.findElement(By.css('button[aria-label="Start Debugging"]')).click();
    await waitFor(session, 'the stop on entry', async () => (await statusText(session)) === '⏸ Paused — index.php', 60000,
      async () => `the status shows "${await statusText(session)}" and the output "${await outputText(session)}"`);
    const frame = await waitFor(session, 'the call stack', async () => {
      const frames = await session.findElements(By.css('.run-debug-frames li'));
      return frames.length > 0 && (await frames[0].getText());
    });
    assert.match(frame, /index\.php:2/);

    // Step over until the loop has added every item. Xdebug stops on the loop's body line once per
    // item, so a step shows as a new line or a new $total.
    const total = async () =>
      session.executeScript(`for (const r of document.querySelectorAll('.run-debug-variables tr'))
        if (r.querySelector('.variable-name')?.textContent === '$total') return r.querySelector('.variable-value').textContent;
        return null;`);
    let value = null;
    for (let step = 0; step < 15 && value !== '6'; step += 1) {
      const before = await session.findElement(By.css('.run-debug-frames li')).getText();
      const totalBefore = await total();
      await session.findElement(By.css('button[aria-label="Step Over"]')).click();
      await waitFor(session, 'the next stop', async () => {
        if ((await statusText(session)) !== '⏸ Paused — index.php') return false;
        const now = await session.findElements(By.css('.run-debug-frames li'));
        return now.length > 0 && ((await now[0].getText()) !== before || (await total()) !== totalBefore);
      }, 20000, async () => `the status shows "${await statusText(session)}", the frame was "${before}", the output "${await outputText(session)}"`);
      value = await waitFor(session, 'the locals', total, 20000).catch(() => null);
    }
    assert.equal(value, '6');

    await session.findElement(By.css('button[aria-label="Continue"]')).click();
    await waitFor(session, 'the end of the script', async () => (await statusText(session)).startsWith('■ Terminated'), 30000);
    await waitFor(session, 'the output', async () => (await outputText(session)).includes('total: 6'), 10000,
      async () => `the output is "${await outputText(session)}"`);
    await waitFor(session, 'php to be gone', async () => processesIn(folder).length === 0, 10000,
      async () => `left: ${processesIn(folder).join('; ')}`);
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});

test('a PHP fatal error stops the script as an exception with its message', async () => {
  const folder = phpFolder('<?php\n$x = 1;\nnope();\necho "never";\n');
  const { session } = await openWindow(driver, 'php-error');
  try {
    await openDebugView(session, folder);
    await session.findElement(By.css('button[aria-label="Start Debugging"]')).click();
    await waitFor(session, 'the exception stop', async () => (await statusText(session)) === '⏸ Paused — index.php', 60000,
      async () => `the status shows "${await statusText(session)}" and the output "${await outputText(session)}"`);
    await waitFor(session, 'the message', async () => (await outputText(session)).includes('Error: Call to undefined function nope()'), 10000);
    const frame = await session.findElement(By.css('.run-debug-frames li')).getText();
    assert.match(frame, /index\.php:3/);

    await session.findElement(By.css('button[aria-label="Stop"]')).click();
    await waitFor(session, 'the ended session', async () => (await statusText(session)).startsWith('■ Terminated'));
    await waitFor(session, 'php to be gone', async () => processesIn(folder).length === 0, 10000,
      async () => `left: ${processesIn(folder).join('; ')}`);
    assert.ok(!(await outputText(session)).includes('never'));
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});
