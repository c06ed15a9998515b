import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { invoke, openWindow, shellProgram, startDriver } from '../harness.mjs';

const top = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
// The build the program under test came from (build/dev/shell/qor_shell: build/dev).
const buildDir = dirname(dirname(shellProgram));
const identifier = 'com.scrivlet.desktop';

// `make install` and `make uninstall` for the user whose home is `home`, taking the program under
// test in place of the release build (which `-o build-release` leaves unbuilt).
function make(home, target) {
  const env = { ...process.env, HOME: home };
  delete env.XDG_DATA_HOME;
  return execFileSync('make', ['-s', '-o', 'build-release', target, `BUILD_DIR=${buildDir}`], {
    cwd: top,
    env,
    encoding: 'utf8',
  });
}

// The width and height in a PNG's header.
function pngSize(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString(), 'PNG', `${file} is not a PNG`);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

test('make install puts a version, its launcher, menu entry and icons in place, and make uninstall takes exactly them away', async () => {
  const home = mkdtempSync(join(tmpdir(), 'qor-e2e-install-'));
  const share = join(home, '.local', 'share');
  const installDir = join(share, identifier);
  const launcher = join(home, '.local', 'bin', 'scrivlet');
  // What was there before is not the install's: it stays.
  const others = [join(home, '.local', 'bin', 'other-tool'), join(share, 'applications', 'other.desktop'), join(home, 'config', identifier, 'kept.txt')];
  for (const file of others) {
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, 'kept\n');
  }
  try {
    make(home, 'install');
    assert.equal(readlinkSync(join(installDir, 'current')), 'versions/1.48.0');
    const version = join(installDir, 'versions', '1.48.0');
    for (const file of ['qor_shell', 'binaries/osprine-adapter', 'adapters/claude-cli.mjs']) {
      assert.ok(statSync(join(version, file)).isFile(), `${file} is installed`);
    }
    assert.ok(statSync(launcher).mode & 0o100, 'the launcher runs');
    const entry = readFileSync(join(share, 'applications', `${identifier}.desktop`), 'utf8');
    assert.match(entry, new RegExp(`^Exec="${launcher}" %f$`, 'm'));
    assert.match(entry, new RegExp(`^Icon=${identifier}$`, 'm'));
    for (const size of [16, 24, 32, 48, 64, 128, 256]) {
      const icon = join(share, 'icons', 'hicolor', `${size}x${size}`, 'apps', `${identifier}.png`);
      assert.deepEqual(pngSize(icon), [size, size]);
    }

    // The launcher starts the installed program: the window's process runs from the version folder.
    const driver = await startDriver(home, { QOR_SHELL: launcher });
    try {
      const { session } = await openWindow(driver, 'installed');
      const info = await invoke(session, 'build_info');
      assert.equal(info.ok, true, JSON.stringify(info.value));
      const programs = driver.windowProcesses.map(({ pid }) => {
        try {
          return readlinkSync(`/proc/${pid}/exe`);
        } catch {
          return '';
        }
      });
      assert.ok(programs.includes(join(version, 'qor_shell')), JSON.stringify(programs));
      await session.quit().catch(() => {});
    } finally {
      driver.stop();
    }

    make(home, 'uninstall');
    for (const gone of [installDir, launcher, join(share, 'icons'), join(share, 'applications', `${identifier}.desktop`)]) {
      assert.equal(existsSync(gone), false, `${gone} is removed`);
    }
    for (const file of others) assert.equal(readFileSync(file, 'utf8'), 'kept\n');
    // A second uninstall finds nothing to remove and says so.
    assert.match(make(home, 'uninstall'), /nothing to remove/);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
