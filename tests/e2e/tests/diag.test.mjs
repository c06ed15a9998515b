import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { invoke, openWindow, shellProgram, startDriver, waitFor, waitForExit } from '../harness.mjs';
import { endProcesses, processTree } from '../process-tree.mjs';

// The release-notes and update services on 127.0.0.1; the windows reach them through the
// test-only variables, which qor_shell reads only with --automation.
const served = { notes: 0, releases: 0, package: null, release: null };
const service = createServer((request, response) => {
  if (request.url === '/api/update/linux-x86_64/1.48.0/notes') {
    served.notes++;
    response.writeHead(200, { 'content-type': 'application/json' });
    return response.end(JSON.stringify({ version: '1.48.0', notes: '# This build\n\nNotes.' }));
  }
  if (request.url === '/api/update/linux-x86_64/1.48.0') {
    served.releases++;
    if (!served.release) return response.writeHead(204).end();
    response.writeHead(200, { 'content-type': 'application/json' });
    return response.end(JSON.stringify(served.release));
  }
  if (request.url === '/pkg.tar.gz' && served.package) {
    response.writeHead(200, { 'content-type': 'application/octet-stream' });
    return response.end(served.package);
  }
  response.writeHead(404).end();
});

// The update package `make package` makes (scripts/package) of the program under test, labelled
// 1.49.0 and signed by a key made here.
function signedPackage(work) {
  const pub = join(work, 'release.pub');
  const key = join(work, 'release.key');
  execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', key], { stdio: 'ignore' });
  const top = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
  const build = dirname(dirname(shellProgram));
  execFileSync(join(top, 'scripts', 'package'), [build, '--version', '1.49.0', '--out', work], {
    env: { ...process.env, SCRIVLET_SIGNING_KEY: key },
    stdio: 'ignore',
  });
  const archive = join(work, 'scrivlet-1.49.0-linux-x86_64.tar.gz');
  return {
    bytes: readFileSync(archive),
    signature: readFileSync(`${archive}.minisig`).toString('base64'),
    pubkey: readFileSync(pub).toString('base64'),
  };
}

// The process running `program` (its pid, or null), as the restart left it.
function runningFrom(program) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) === program) return Number(name);
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

let driver;
let secondDriver;
let pkg;
before(async () => {
  await new Promise((done) => service.listen(0, '127.0.0.1', done));
  const base = `http://127.0.0.1:${service.address().port}`;
  pkg = signedPackage(mkdtempSync(join(tmpdir(), 'qor-e2e-pkg-')));
  process.env.QOR_RELEASE_NOTES_URL = base;
  process.env.QOR_UPDATE_ENDPOINTS = `${base}/api/update/{{target}}-{{arch}}/{{current_version}}`;
  process.env.QOR_UPDATE_PUBKEY = pkg.pubkey;
  // The install folder is then the one under the test's own home.
  delete process.env.XDG_DATA_HOME;
  driver = await startDriver();
  secondDriver = await startDriver(driver.home);
});
after(() => {
  driver?.stop();
  secondDriver?.stop();
  service.close();
});

test('a report captured by hand, and its banner in a second window', async () => {
  const first = await openWindow(driver, 'diag-first');
  let second;
  try {
    const captured = await invoke(first.session, 'diag_capture');
    assert.equal(captured.ok, true, JSON.stringify(captured.value));
    assert.equal(captured.value.why, 'captured by hand');
    const report = await invoke(first.session, 'diag_report_text');
    assert.equal(report.ok, true);
    assert.match(report.value, /^Scrivlet stall report\nwhy: captured by hand\n/);
    // The collector saw this very window among the program's processes.
    assert.match(report.value, /== windows \(qor_shell\) ==\nId +State[^\n]*\n\d+ +[A-Z] /);
    assert.match(report.value, /== memory ==\nRAM free \d+ MB of \d+ MB/);
    assert.ok(!existsSync(join(captured.value.dir, 'collect.sh')));

    second = await openWindow(secondDriver, 'diag-second');
    const banner = await waitFor(second.session, 'the stall banner', () =>
      second.session.executeScript(
        'const b = document.querySelector(".stall-banner"); return b && b.textContent;',
      ),
    );
    assert.match(
      banner,
      /Scrivlet stopped answering \(.*\)\. captured by hand\. A report was saved\./,
    );
  } finally {
    await first.session.quit().catch(() => {});
    await second?.session.quit().catch(() => {});
  }
});

test('release notes are fetched once and then answered from the cache', async () => {
  const window = await openWindow(driver, 'diag-notes');
  try {
    const before = served.notes;
    for (let i = 0; i < 2; i++) {
      const answer = await invoke(window.session, 'whats_new', { fetchRemote: true });
      assert.deepEqual(answer, {
        ok: true,
        value: { version: '1.48.0', notes: '# This build\n\nNotes.' },
      });
    }
    assert.equal(served.notes - before, 1);
    assert.ok(existsSync(join(driver.home, 'config', 'com.scrivlet.desktop', 'whats-new.json')));
  } finally {
    await window.session.quit().catch(() => {});
  }
});

async function deskCount(session) {
  const answer = await invoke(session, 'desk_windows');
  return answer.ok ? answer.value.windows.length : -1;
}

test('a signed update is installed and restarted into, once the other window has closed', async () => {
  const window = await openWindow(driver, 'diag-update');
  // The hand-off: the other window of the desk closes first (it has nothing unsaved).
  const other = await openWindow(secondDriver, 'diag-update-other');
  // The windows of the earlier tests may still be listed; they close as well.
  await waitFor(
    other.session,
    'the other window on the desk',
    async () => (await deskCount(other.session)) >= 2,
  );
  const closed = await invoke(window.session, 'desk_close_others');
  assert.equal(closed.ok, true, JSON.stringify(closed.value));
  assert.ok(closed.value.asked >= 1);
  assert.equal(await waitForExit(other.exitFile, 60000), 0);
  await other.session.quit().catch(() => {});
  await waitFor(
    window.session,
    'the other windows gone from the desk',
    async () => (await deskCount(window.session)) === 1,
    40000,
  );
  served.release = {
    version: '1.49.0',
    notes: 'Faster.',
    url: `http://127.0.0.1:${service.address().port}/pkg.tar.gz`,
    signature: pkg.signature,
  };
  served.package = pkg.bytes;
  assert.deepEqual(await invoke(window.session, 'update_available'), { ok: true, value: '1.49.0' });
  // Never answered: the window ends and the new version starts instead.
  await window.session.executeScript(
    'window.__QOR__.invoke("check_for_updates", {}); return true;',
  );
  assert.equal(await waitForExit(window.exitFile, 60000), 0);
  // The new version runs from its own folder, started as the old one was, after the restart's
  // pause; the test ends it (it has no driver).
  const install = join(driver.home, '.local', 'share', 'com.scrivlet.desktop');
  assert.equal(readlinkSync(join(install, 'current')), 'versions/1.49.0');
  const program = join(install, 'versions', '1.49.0', 'qor_shell');
  let pid = null;
  const deadline = Date.now() + 20000;
  while ((pid = runningFrom(program)) === null && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.ok(pid !== null, 'the new version runs');
  const restarted = processTree(pid);
  const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  endProcesses(restarted);
  assert.deepEqual(args.slice(-2), ['--start-delay-ms', '4500']);
  assert.ok(args.includes('--automation'));
  assert.ok(existsSync(join(install, 'versions', '1.49.0', 'adapters', 'claude-cli.mjs')));
  const notes = JSON.parse(
    readFileSync(join(driver.home, 'config', 'com.scrivlet.desktop', 'whats-new.json'), 'utf8'),
  );
  assert.deepEqual(notes, { version: '1.49.0', notes: 'Faster.' });
});
