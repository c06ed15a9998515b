import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { invoke, openFolder, openWindow, startDriver, waitFor } from '../harness.mjs';
import { processTree } from '../process-tree.mjs';

// Debian's lldb adapter (scripts/setup installs lldb-16), a Rust program built with cargo and a C
// program built with cc, debugged for real through the window's bridge.
let driver;
before(async () => {
  assert.ok(existsSync('/usr/bin/lldb-vscode-16') || existsSync('/usr/bin/lldb-dap'), 'no lldb adapter: run scripts/setup');
  driver = await startDriver();
});
after(() => driver?.stop());

// Processes whose command line names `folder`: what a debug session left behind.
function processesIn(folder) {
  const lines = execFileSync('ps', ['-eo', 'pid=,stat=,args='], { encoding: 'utf8' }).split('\n');
  return lines.filter((line) => line.includes(folder) && !/^\s*\d+\s+Z/.test(line));
}

// The window's own qor_shell: the child of the run-shell.sh that records `exitFile`.
function windowPid(exitFile) {
  const tree = processTree(driver.pid);
  const launcher = tree.find((found) => {
    try {
      return readFileSync(`/proc/${found.pid}/cmdline`, 'utf8').split('\0').includes(`--exit-file=${exitFile}`);
    } catch {
      return false;
    }
  });
  assert.ok(launcher, `no launcher of ${exitFile} under the driver`);
  const shell = tree.find((found) => found.parent === launcher.pid);
  assert.ok(shell, 'the window has no qor_shell');
  return shell.pid;
}

// The lldb adapter the window runs: {pid, start} of the one process below it whose program is
// lldb's DAP server.
function adapterOf(window) {
  const adapters = processTree(window).filter((found) => {
    try {
      return /\/lldb-(vscode|dap)(-\d+)?$/.test(readlinkSync(`/proc/${found.pid}/exe`));
    } catch {
      return false;
    }
  });
  assert.equal(adapters.length, 1, `lldb adapters under the window: ${JSON.stringify(adapters)}`);
  return adapters[0];
}
const stillRuns = (found) => processTree(found.pid).some((now) => now.pid === found.pid && now.start === found.start);

function rustProgram() {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-rust-'));
  writeFileSync(join(folder, 'Cargo.toml'), '[package]\nname = "sum"\nversion = "0.1.0"\nedition = "2021"\n');
  mkdirSync(join(folder, 'src'));
  const source = join(folder, 'src', 'main.rs');
  writeFileSync(source, 'fn main() {\n    let x = 41;\n    let total = x + 1;\n    println!("total: {}", total);\n}\n');
  execFileSync('cargo', ['build', '--offline', '--quiet'], { cwd: folder, stdio: 'pipe' });
  return { folder, language: 'rust', source, binary: join(folder, 'target', 'debug', 'sum') };
}

function cProgram() {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-c-'));
  const source = join(folder, 'sum.c');
  writeFileSync(source, '#include <stdio.h>\nint main(void) {\n  int x = 41;\n  int total = x + 1;\n  printf("total: %d\\n", total);\n  return 0;\n}\n');
  const binary = join(folder, 'sum');
  execFileSync('cc', ['-g', '-O0', '-o', binary, source], { stdio: 'pipe' });
  return { folder, language: 'c', source, binary };
}

// The page keeps every dap event in a list the test reads.
async function recordEvents(session) {
  await session.executeScript(`window.__dapEvents = [];
    for (const name of ['dap:stopped', 'dap:output', 'dap:terminated'])
      window.__QOR__.listen(name, (payload) => window.__dapEvents.push({ name, payload }));`);
}
const events = (session) => session.executeScript('return window.__dapEvents');
const count = async (session, name) => (await events(session)).filter((e) => e.name === name).length;
const output = async (session) =>
  (await events(session)).filter((e) => e.name === 'dap:output').map((e) => e.payload.output).join('');

async function ok(session, cmd, args) {
  const answer = await invoke(session, cmd, args);
  assert.ok(answer.ok, `${cmd}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

async function stopped(session, seen) {
  await waitFor(session, `stop ${seen + 1}`, async () => (await count(session, 'dap:stopped')) > seen, 30000,
    async () => `events: ${JSON.stringify(await events(session))}`);
  const stops = (await events(session)).filter((e) => e.name === 'dap:stopped');
  return stops[stops.length - 1].payload;
}

// What the top frame's first scope holds, by name.
async function locals(session, sessionId, frameId) {
  // The adapter's scopes response, as it sent it.
  const scopes = await ok(session, 'dap_scopes', { sessionId, frameId });
  const values = await ok(session, 'dap_variables', { sessionId, variablesReference: scopes.body.scopes[0].variablesReference });
  return Object.fromEntries(values.map((v) => [v.name, v.value]));
}

for (const make of [rustProgram, cProgram]) {
  test(`a ${make.name.replace('Program', '')} program stops on entry, steps, shows its locals and runs to its end`, async () => {
    const program = make();
    const { session, exitFile } = await openWindow(driver, `lldb-${program.language}`);
    const sessionId = `lldb-${program.language}`;
    try {
      await openFolder(session, program.folder);
      await recordEvents(session);
      await ok(session, 'dap_launch', {
        sessionId,
        config: { language: program.language, program: program.binary, binary: program.binary, pythonPath: null,
          cwd: program.folder, args: [], stopOnEntry: true, env: null },
        root: program.folder,
      });
      // lldb's own adapter tells the stop at the program's first instruction as the SIGSTOP that
      // made it, so the stop on entry shows as a stop before any line of the program's source.
      const entry = await stopped(session, 0);
      const adapter = adapterOf(windowPid(exitFile));
      const start = await ok(session, 'dap_stack_trace', { sessionId, threadId: entry.threadId });
      assert.ok(start.length > 0 && start[0].sourcePath !== program.source, JSON.stringify({ entry, start }));

      // Stopped before main: a breakpoint on the line of `total`, then on to it.
      const line = program.language === 'rust' ? 3 : 4;
      await ok(session, 'dap_set_breakpoints', { sessionId, breakpoints: [{ path: program.source, line, condition: null, hitCondition: null }] });
      await ok(session, 'dap_continue', { sessionId });
      const hit = await stopped(session, 1);
      let frames = await ok(session, 'dap_stack_trace', { sessionId, threadId: hit.threadId });
      assert.equal(frames[0].sourcePath, program.source);
      assert.equal(frames[0].line, line);
      assert.match(frames[0].name, /main/);
      assert.equal((await locals(session, sessionId, frames[0].id)).x, '41');

      await ok(session, 'dap_next', { sessionId });
      const step = await stopped(session, 2);
      frames = await ok(session, 'dap_stack_trace', { sessionId, threadId: step.threadId });
      assert.equal(frames[0].line, line + 1);
      assert.equal((await locals(session, sessionId, frames[0].id)).total, '42');

      await ok(session, 'dap_continue', { sessionId });
      await waitFor(session, 'the end', async () => (await count(session, 'dap:terminated')) > 0, 30000);
      await waitFor(session, 'the output', async () => (await output(session)).includes('total: 42'), 10000,
        async () => `the output is "${await output(session)}"`);
      await waitFor(session, 'the program and its debugger to be gone', async () => processesIn(program.folder).length === 0, 10000,
        async () => `left: ${processesIn(program.folder).join('; ')}`);
      await waitFor(session, 'the lldb adapter to end', async () => !stillRuns(adapter), 10000,
        async () => `the adapter ${adapter.pid} still runs`);
    } finally {
      await session.quit().catch(() => {});
      rmSync(program.folder, { recursive: true, force: true });
    }
  });
}
