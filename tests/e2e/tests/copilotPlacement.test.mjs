import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { invoke, openWindow, startDriver, waitFor } from '../harness.mjs';

// Where the docked Copilot pane may stand when its page is slow or cannot load at all: never over
// the title bar or an overlay, and a page that fails to load is reported in the column's notice
// line with the pane parked. QOR_COPILOT_URL is read only with --automation.
const PARKED_X = -20000;

// A page that never answers (the connection is taken and held), and an address that refuses.
const sockets = [];
const stalled = createServer((socket) => sockets.push(socket));
let refusedUrl;
let stalledDriver;
let refusedDriver;

before(async () => {
  await new Promise((done) => stalled.listen(0, '127.0.0.1', done));
  const closed = createServer();
  await new Promise((done) => closed.listen(0, '127.0.0.1', done));
  refusedUrl = `http://127.0.0.1:${closed.address().port}/`;
  await new Promise((done) => closed.close(done));
  stalledDriver = await startDriver(undefined, { QOR_COPILOT_URL: `http://127.0.0.1:${stalled.address().port}/` });
  refusedDriver = await startDriver(undefined, { QOR_COPILOT_URL: refusedUrl });
});
after(() => {
  stalledDriver?.stop();
  refusedDriver?.stop();
  sockets.forEach((s) => s.destroy());
  stalled.close();
});

const copilotButton = By.css('button[title="Copilot — Microsoft 365 Copilot, docked in the workbench"]');

async function workbenchWindow(driver, name) {
  const { session } = await openWindow(driver, name);
  const current = await invoke(session, 'settings_get');
  const settings = typeof current.value === 'string' ? JSON.parse(current.value) : current.value;
  const saved = await invoke(session, 'settings_set', { settings: { ...settings, agentFirst: false } });
  assert.equal(saved.ok, true, JSON.stringify(saved.value));
  await session.navigate().refresh();
  await session.wait(until.elementLocated(copilotButton), 30000);
  return session;
}

async function paneBounds(session) {
  const state = await invoke(session, 'copilot_state');
  return state.ok && state.value.open ? state.value.bounds : null;
}

test('a loading pane stays parked under the palette and never covers the title bar', async () => {
  const session = await workbenchWindow(stalledDriver, 'copilot-loading');
  try {
    await session.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('p').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await session.wait(until.elementLocated(By.css('.palette')), 20000);
    // The column is opened behind the palette: its pane opens to load its page, parked.
    await session.executeScript('arguments[0].click()', await session.findElement(copilotButton));
    await waitFor(session, 'the pane', async () => (await paneBounds(session)) !== null);
    await session.sleep(1000);
    assert.equal((await paneBounds(session)).x, PARKED_X);

    // With the palette gone the pane loads on screen, below the title bar.
    await session.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(session, 'the pane on screen', async () => (await paneBounds(session)).x !== PARKED_X);
    const titleBottom = await session.executeScript("return document.querySelector('.titlebar').getBoundingClientRect().bottom");
    const shown = await paneBounds(session);
    assert.ok(shown.y >= titleBottom, `the pane at y ${shown.y} covers the title bar ending at ${titleBottom}`);
  } finally {
    await session.quit().catch(() => {});
  }
});

test('a page that cannot load is told in the notice line, with the pane parked', async () => {
  const session = await workbenchWindow(refusedDriver, 'copilot-refused');
  try {
    await (await session.findElement(copilotButton)).click();
    const notice = await session.wait(until.elementLocated(By.css('.copilot-notice--error')), 30000);
    assert.match(await notice.getText(), /^The Copilot page could not load: \S/);
    await waitFor(session, 'the pane parked', async () => (await paneBounds(session))?.x === PARKED_X);
  } finally {
    await session.quit().catch(() => {});
  }
});
