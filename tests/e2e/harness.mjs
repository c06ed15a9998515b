// Drives the real qor_shell through WebKitWebDriver. Each session starts a fresh qor_shell process
// (with --automation) in its own temporary home, under the display the suite runs in (xvfb-run).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, By } from 'selenium-webdriver';
import { endProcesses, processTree } from './process-tree.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const shellProgram = resolve(
  process.env.QOR_SHELL ?? join(here, '..', '..', 'build', 'dev', 'shell', 'qor_shell'),
);

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function waitForDriver(url, deadline) {
  while (Date.now() < deadline) {
    try {
      const answer = await fetch(`${url}/status`);
      if (answer.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

// Every driver this test file started, for the file's own time limit to end.
const drivers = [];

// A test file that runs past this is ended, with every driver and window it started: a WebDriver
// call that is never answered would otherwise hold the suite until the CI run's own limit.
const fileLimitMs = Number(process.env.QOR_E2E_FILE_LIMIT_MS ?? 900000);
setTimeout(() => {
  process.stderr.write(`e2e: this test file ran past its limit of ${fileLimitMs / 1000} s; ending it\n`);
  for (const driver of drivers) driver.stop();
  process.exit(1);
}, fileLimitMs).unref();

// One driver process for the whole test file. A driver runs one window at a time; a second driver
// given the first one's `home` runs another window of the same user (one desk). `environment`
// adds to or replaces variables of the windows' environment.
export async function startDriver(sharedHome = undefined, environment = {}) {
  const port = await freePort();
  const home = sharedHome ?? mkdtempSync(join(tmpdir(), 'qor-e2e-'));
  mkdirSync(join(home, 'config'), { recursive: true });
  mkdirSync(join(home, 'runtime'), { recursive: true, mode: 0o700 });
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    QOR_SHELL: shellProgram,
    // GTK and WebKit leave memory to the process exit; the sanitizer build must not fail on it.
    ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0',
    ...environment,
  };
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    // Not inherited: windows the driver starts would hold the test's own output open after the
    // driver ends, and the test runner waits for that output to close.
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  const driverTree = processTree(child.pid);
  const url = `http://127.0.0.1:${port}`;
  // What every window of this driver ran, for stop() to end whatever of it is left.
  const windowProcesses = [];
  const driver = {
    url,
    home,
    pid: child.pid,
    windowProcesses,
    // Ends the driver, the windows it runs now and what is left of the ones it ran.
    stop: () => endProcesses([...driverTree, ...windowProcesses]),
  };
  drivers.push(driver);
  try {
    await waitForDriver(url, Date.now() + 20000);
  } catch (error) {
    driver.stop();
    throw error;
  }
  return driver;
}

// The last `count` lines of a window's standard error, or a note that it wrote none.
function lastLines(file, count = 20) {
  let text = '';
  try {
    text = readFileSync(file, 'utf8');
  } catch {
    // never written
  }
  const lines = text.trimEnd().split('\n').filter((line) => line !== '');
  return lines.length ? lines.slice(-count).join('\n') : '(nothing on its standard error)';
}

// Answers the exit code once the window behind `exitFile` has ended; polls until `stopped()`.
async function exitOf(exitFile, stopped) {
  while (!stopped()) {
    const code = await waitForExit(exitFile, 100);
    if (code !== null) return code;
  }
  return null;
}

// How long a window may take to get its WebDriver session.
const sessionStartMs = 60000;

// A new qor_shell window driven by WebDriver; `exitFile` receives its exit code when it ends and
// `stderrFile` what it wrote on its standard error. A window that ends before its session is made
// fails at once with its code and the end of its standard error: WebKitWebDriver itself would wait
// for it without end.
export async function openWindow(driver, name) {
  const exitFile = join(driver.home, `${name}.exit`);
  const stderrFile = join(driver.home, `${name}.stderr`);
  rmSync(exitFile, { force: true });
  const building = new Builder()
    .usingServer(driver.url)
    .withCapabilities({
      browserName: 'Scrivlet',
      'webkitgtk:browserOptions': {
        binary: join(here, 'run-shell.sh'),
        args: [`--exit-file=${exitFile}`, `--stderr-file=${stderrFile}`, '--automation'],
      },
    })
    .build();
  let settled = false;
  let timer;
  const outcome = await Promise.race([
    building.then((made) => ({ made }), (error) => ({ error })),
    exitOf(exitFile, () => settled).then((code) => ({ code })),
    new Promise((done) => {
      timer = setTimeout(() => done({ late: true }), sessionStartMs);
    }),
  ]).finally(() => {
    settled = true;
    clearTimeout(timer);
  });
  if (!outcome.made) {
    // The session may still be made after this: it is quit then, so its window does not linger.
    building.then((late) => late.quit().catch(() => {}), () => {});
    const exited = await waitForExit(exitFile, outcome.code === undefined ? 1000 : 0);
    const code = outcome.code ?? exited;
    const how =
      code !== null
        ? `ended at start with exit code ${code}`
        : outcome.late
          ? `got no WebDriver session within ${sessionStartMs / 1000} s`
          : `could not be started (${outcome.error?.message ?? outcome.error})`;
    throw new Error(`the window "${name}" ${how}; its standard error ended with:\n${lastLines(stderrFile)}`);
  }
  const session = outcome.made;
  // WebKitWebDriver ends a session by killing the program it started, which is run-shell.sh: the
  // qor_shell under it would run on, handed to init, until the display closed. So quitting also
  // ends what the window ran, recorded while it is still under the driver.
  const processes = processTree(driver.pid).filter((found) => found.pid !== driver.pid);
  driver.windowProcesses.push(...processes);
  const quit = session.quit.bind(session);
  session.quit = () => quit().finally(() => endProcesses(processes));
  try {
    await session.manage().setTimeouts({ script: 30000 });
    // The page is ready once the bridge answers and its start-up has run: keys sent before the
    // page's listeners are in place would go nowhere.
    await session.wait(
      () => session.executeScript('return !!(window.__QOR__ && document.readyState === "complete")'),
      30000,
    );
    await waitFor(session, "the page's start-up", async () => (await startScreensReady(session)) > 0, 30000);
  } catch (error) {
    await session.quit().catch(() => {});
    throw error;
  }
  return { session, exitFile, stderrFile };
}

// Presses `keys` together: every key but the last held down while the last is typed.
export function chord(session, ...keys) {
  const last = keys.pop();
  let actions = session.actions();
  for (const k of keys) actions = actions.keyDown(k);
  actions = actions.sendKeys(last);
  for (const k of keys.reverse()) actions = actions.keyUp(k);
  return actions.perform();
}

// Calls a command through the page's bridge: {ok, value}.
export async function invoke(session, cmd, args = {}) {
  return session.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.__QOR__.invoke(cmd, args).then(
       (value) => done({ ok: true, value }),
       (value) => done({ ok: false, value }));`,
    cmd,
    args,
  );
}

export async function waitForExit(exitFile, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (existsSync(exitFile)) {
      const text = readFileSync(exitFile, 'utf8').trim();
      if (text !== '') return Number(text);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return null;
}

// Waits on a condition, not a clock: a `check` that throws while the page is still drawing counts
// as not yet true, and its first truthy answer is the result. `onTimeout` may describe what the
// page shows, for the failure message.
export async function waitFor(session, what, check, timeout = 20000, onTimeout = undefined) {
  const poll = async () => {
    try {
      return await check();
    } catch {
      return false;
    }
  };
  try {
    return await session.wait(poll, timeout, what);
  } catch (error) {
    if (!onTimeout) throw error;
    const shown = await Promise.resolve().then(onTimeout).catch(() => '');
    throw new Error(`timed out waiting for ${what}; ${shown}`, { cause: error });
  }
}

// How many times this window's pages have finished their start screen (the shell keeps every
// mark, across reloads).
async function startScreensReady(session) {
  const state = await invoke(session, 'diag_state');
  if (!state.ok) return 0;
  const value = typeof state.value === 'string' ? JSON.parse(state.value) : state.value;
  return (value.marks ?? []).filter((m) => m.name === 'agent start screen ready').length;
}

// Opens a folder through the welcome screen's recent folders (the native folder picker cannot be
// driven): added to the list, the page reloaded, the entry clicked. The click waits for start-up
// to finish and the entry to hold still for a few frames, so it lands where it is aimed whatever
// the page is still drawing (page.test.mjs checks that the entry itself does not move). Answers
// what projects_add gave.
export async function openFolder(session, folder) {
  const added = await invoke(session, 'projects_add', { path: folder });
  assert.equal(added.ok, true, JSON.stringify(added.value));
  // A later window of the same home reopens the folder the one before it left open, and then shows
  // no welcome screen: the saved session is emptied, so the reload below starts on it.
  const emptied = await invoke(session, 'session_save', { data: { openFiles: [] } });
  assert.equal(emptied.ok, true, JSON.stringify(emptied.value));
  const before = await startScreensReady(session);
  await session.navigate().refresh();
  await waitFor(session, 'the start screen', async () => (await startScreensReady(session)) > before);
  const selector = `.welcome-recent button[title="${folder}"]`;
  await waitFor(session, 'the recent folder to stay put', () =>
    session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
      const at = () => {
        const b = document.querySelector(arguments[0]);
        if (!b) return null;
        const r = b.getBoundingClientRect();
        return r.width > 0 ? r.x + ',' + r.y + ',' + r.width : null;
      };
      const first = at();
      requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() =>
        done(first !== null && at() === first))));`,
      selector,
    ),
  );
  await session.findElement(By.css(selector)).click();
  return added.value;
}

// Turns the agent's start screen off, so that the workbench's start screen is the one shown: a
// window remembers the last one's choice.
export async function workbenchFirst(session) {
  const current = await invoke(session, 'settings_get');
  const settings = typeof current.value === 'string' ? JSON.parse(current.value) : current.value;
  const saved = await invoke(session, 'settings_set', { settings: { ...settings, agentFirst: false } });
  assert.equal(saved.ok, true, JSON.stringify(saved.value));
}

const buttonNamed = (text) => By.xpath(`.//button[normalize-space(text())='${text}']`);

// Chooses an agent in the agent panel's kickoff. The panel may open by itself once the folder is
// open; it is opened here only while it stays shut, so a late one is not toggled closed again.
export async function chooseAgent(session, agentId) {
  let clicked = 0;
  const picker = await waitFor(
    session,
    'the kickoff in the agent panel',
    async () => {
      const found = await session.findElements(By.css('.agent-panel .kickoff select[aria-label="Agent"]'));
      if (found.length) return found[0];
      if ((await session.findElements(By.css('.agent-panel'))).length === 0 && Date.now() - clicked > 2000) {
        clicked = Date.now();
        await session.findElement(By.css('.activity-bar button[aria-label="Agent"]')).click();
      }
      return false;
    },
    20000,
    () =>
      session.executeScript(
        "const p = document.querySelector('.agent-panel'); return p ? p.innerText.slice(0, 400) : 'no panel'",
      ),
  );
  await waitFor(session, `${agentId} in the list`, async () =>
    (await picker.findElements(By.css(`option[value="${agentId}"]`))).length === 1,
  );
  await picker.findElement(By.css(`option[value="${agentId}"]`)).click();
}

// Starts a conversation from the agent panel's kickoff: the agent chosen, the reliance stop when
// given, the message typed and Start pressed once it is enabled (a Copilot agent's Start waits
// until the pane has said it is signed in).
export async function kickoff(session, agentId, message, reliance = null) {
  await chooseAgent(session, agentId);
  if (reliance !== null) {
    const lean = await session.findElement(By.css('.agent-panel .kickoff select[aria-label="Lean on Claude"]'));
    await lean.findElement(By.css(`option[value="${reliance}"]`)).click();
  }
  await session.findElement(By.css('.agent-panel .kickoff textarea[aria-label="Message"]')).sendKeys(message);
  const start = session.findElement(By.css('.agent-panel .kickoff')).findElement(buttonNamed('Start'));
  await waitFor(session, 'Start to be enabled', async () => start.isEnabled(), 60000);
  await start.click();
}
