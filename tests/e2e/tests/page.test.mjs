import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { invoke, openWindow, startDriver, waitForExit } from '../harness.mjs';

let driver;
before(async () => {
  driver = await startDriver();
});
after(() => driver?.stop());

test('the page draws its title bar and status bar and reports its first paint', async () => {
  const { session } = await openWindow(driver, 'page');
  try {
    const title = await session.wait(until.elementLocated(By.css('.titlebar .titlebar-title')), 20000);
    // WebKitWebDriver's element text can come back empty for styled spans: read the DOM's own.
    const text = (element) => session.executeScript('return arguments[0].textContent', element);
    assert.equal(await text(title), 'Scrivlet');
    const close = await session.findElement(By.css('.titlebar .titlebar-close'));
    assert.equal(await close.isDisplayed(), true);
    const status = await session.wait(until.elementLocated(By.css('footer.status-bar')), 20000);
    assert.match(await text(status), /v1\.48\.0/);
    // The page itself calls startup_complete after its first paint; the mark is then set.
    const firstPaint = await session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const look = () => window.__QOR__.invoke('startup_complete', {}).then(done, () => done(null));
      look();`);
    assert.ok(Number.isInteger(firstPaint) && firstPaint >= 0);
  } finally {
    await session.quit().catch(() => {});
  }
});

// The agent panel used to open a moment after the first frame and push the welcome screen aside,
// so a click aimed at a recent folder while the window started could land beside it.
test('a recent folder on the welcome screen holds still while the window starts', async () => {
  const { session } = await openWindow(driver, 'page-recent');
  try {
    const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-recent-'));
    assert.equal((await invoke(session, 'projects_add', { path: folder })).ok, true);
    await session.navigate().refresh();
    // Every place the entry is drawn at, frame by frame, until the agent panel's own view is in.
    const places = await session.executeAsyncScript(
      `const [selector, done] = arguments;
      const places = [];
      const until = performance.now() + 20000;
      let after = 0;
      const look = () => {
        const entry = document.querySelector(selector);
        if (entry) {
          const r = entry.getBoundingClientRect();
          const place = r.x + ',' + r.y;
          if (places.at(-1) !== place) places.push(place);
        }
        const settled = entry && document.querySelector('.agent-panel .agent-frame');
        if ((settled && ++after > 5) || performance.now() > until) done(places);
        else requestAnimationFrame(look);
      };
      look();`,
      `.welcome-recent button[title="${folder}"]`,
    );
    assert.equal(places.length, 1, `the entry was drawn at ${places.join(' then ')}`);
  } finally {
    await session.quit().catch(() => {});
  }
});

test('a close request with no unsaved files closes the window through the page', async () => {
  const { session, exitFile } = await openWindow(driver, 'page-close');
  await session.wait(until.elementLocated(By.css('.titlebar .titlebar-close')), 20000);
  // The page's own close button: the shell asks, the page acknowledges and closes at once.
  await session.findElement(By.css('.titlebar .titlebar-close')).click().catch(() => {});
  assert.equal(await waitForExit(exitFile, 20000), 0);
  await session.quit().catch(() => {});
});
