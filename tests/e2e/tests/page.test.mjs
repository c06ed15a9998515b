import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { openWindow, startDriver, waitForExit } from '../harness.mjs';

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

test('a close request with no unsaved files closes the window through the page', async () => {
  const { session, exitFile } = await openWindow(driver, 'page-close');
  await session.wait(until.elementLocated(By.css('.titlebar .titlebar-close')), 20000);
  // The page's own close button: the shell asks, the page acknowledges and closes at once.
  await session.findElement(By.css('.titlebar .titlebar-close')).click().catch(() => {});
  assert.equal(await waitForExit(exitFile, 20000), 0);
  await session.quit().catch(() => {});
});
