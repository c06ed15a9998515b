import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { By, Key, Origin, until } from 'selenium-webdriver';
import { openWindow, startDriver, waitFor } from '../harness.mjs';

// A plain POSIX shell with no start-up files: its prompt and line editing are the same on every
// machine, whatever the user running the suite has as a login shell.
process.env.SHELL = '/bin/sh';

let driver;
before(async () => {
  driver = await startDriver();
});
after(() => driver?.stop());

// The emulator draws with its DOM renderer: one element per screen row. Element text through the
// driver is unreliable for it, so the rows are read in the page.
const readRows = (session) =>
  session.executeScript(
    `const view = [...document.querySelectorAll('.terminal-view')].find((v) => v.style.display !== 'none');
     if (!view) return [];
     return [...view.querySelectorAll('.xterm-rows > div')]
       .map((row) => row.textContent.replace(/\\u00a0/g, ' ').trimEnd());`,
  );

// A wait whose failure shows the screen. The shell's own start-up and redraws take longer than the
// page's, so the terminal waits longer by default.
const waitForScreen = (session, what, check, timeout = 30000) =>
  waitFor(session, what, check, timeout, async () => {
    const rows = await readRows(session).catch(() => []);
    return `the terminal shows:\n${rows.join('\n')}`;
  });

// Keys go to the focused element: the emulator's input once its screen is clicked. (That input is
// a zero-sized element off to the side, which the driver will not type into directly.) Dragging
// the panel's edge takes the focus away, so every line focuses first.
async function typeLine(session, text) {
  await session.findElement(By.css('.terminal-view .xterm-screen')).click();
  await waitForScreen(session, 'the emulator to take the keys', () =>
    session.executeScript('return document.activeElement?.classList.contains("xterm-helper-textarea")'),
  );
  await session.actions().sendKeys(text, Key.ENTER).perform();
}

// Runs `stty size` with a marker only the output carries (the echoed command shows "$(").
let asked = 0;
async function shellSize(session) {
  const marker = `size${++asked}:`;
  await typeLine(session, `echo ${marker}$(stty size)`);
  const row = await waitForScreen(session, `the answer to ${marker}`, async () =>
    (await readRows(session)).find((text) => text.startsWith(marker)),
  );
  const [rows, cols] = row.slice(marker.length).split(' ').map(Number);
  return { rows, cols };
}

const emulatorRows = async (session) => (await readRows(session)).length;

test('a terminal tab runs the shell, follows the panel size and shows the exit', async () => {
  const { session } = await openWindow(driver, 'terminal');
  try {
    // The activity bar's Terminal button opens the panel, whose terminal view offers a first one.
    const toggle = await session.wait(
      until.elementLocated(By.css('.activity-item[aria-label="Terminal"]')),
      30000,
      'the activity bar',
    );
    await toggle.click();
    const start = await session.wait(
      until.elementLocated(By.css('.terminal-empty button, .terminal-tab-new')),
      30000,
      'the panel with its New Terminal button',
    );
    await start.click();
    await waitForScreen(session, 'the banner and a prompt', async () => {
      const rows = await readRows(session);
      return rows[0] === 'Rookar terminal' && rows.some((text) => text.endsWith('$') || text.endsWith('#'));
    });

    await typeLine(session, 'echo hello');
    await waitForScreen(session, 'hello on a line of its own', async () => (await readRows(session)).includes('hello'));

    const before = await shellSize(session);
    assert.equal(before.rows, await emulatorRows(session), 'the shell knows the fitted height');
    assert.ok(before.cols > 20, `a fitted width, not ${before.cols}`);

    // Drag the panel's top edge up: the view grows, is fitted again and tells the shell.
    const edge = await session.findElement(By.css('.panel-resize'));
    const panel = await session.findElement(By.css('.terminal-panel'));
    const heightBefore = (await panel.getRect()).height;
    await session
      .actions()
      .move({ origin: edge })
      .press()
      .move({ origin: Origin.POINTER, x: 0, y: -200, duration: 200 })
      .release()
      .perform();
    await waitForScreen(session, 'a taller panel', async () => (await panel.getRect()).height > heightBefore + 100);
    const grown = await waitForScreen(session, 'more emulator rows', async () => {
      const count = await emulatorRows(session);
      return count > before.rows ? count : false;
    });
    // The new size reaches the shell a moment after the emulator redraws: ask until it agrees.
    const after = await waitForScreen(
      session,
      'the shell to learn the new height',
      async () => {
        const size = await shellSize(session);
        return size.rows === grown ? size : false;
      },
      90000,
    );
    assert.equal(after.cols, before.cols, 'the width did not change');

    await typeLine(session, 'exit');
    // The session reports no exit code, which the line shows as "?".
    await waitForScreen(session, 'the exit line', async () =>
      (await readRows(session)).some((text) => /^Process exited \((\d+|\?)\)$/.test(text)),
    );
  } finally {
    await session.quit().catch(() => {});
  }
});
