import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { chooseAgent, openFolder, openWindow, startDriver, waitFor } from '../harness.mjs';

// A stand-in for the user's browser: xdg-open on PATH records each address it is given.
const browserBin = mkdtempSync(join(tmpdir(), 'qor-e2e-browser-'));
const browserLog = join(browserBin, 'opened.txt');
writeFileSync(join(browserBin, 'xdg-open'), `#!/bin/sh\necho "$1" >> '${browserLog}'\n`, { mode: 0o755 });
const opened = () => (existsSync(browserLog) ? readFileSync(browserLog, 'utf8').trim().split('\n') : []);

let driver;
before(async () => {
  driver = await startDriver(undefined, { PATH: `${browserBin}:${process.env.PATH}` });
});
after(() => {
  driver?.stop();
  rmSync(browserBin, { recursive: true, force: true });
});

const dialogText = (session) =>
  session.findElement(By.css('.mirror-dialog')).then((d) => d.getText());

test('the mirror previews, asks consent, shows its badge and refreshes', async () => {
  const base = mkdtempSync(join(tmpdir(), 'qor-e2e-mirror-'));
  const project = join(base, 'shop');
  const dest = join(base, 'cloud', 'Quorvane', 'shop');
  mkdirSync(join(project, 'config'), { recursive: true });
  writeFileSync(join(project, 'notes.md'), '# notes\n');
  writeFileSync(join(project, 'config', 'credentials.json'), '{}\n');
  const { session } = await openWindow(driver, 'mirror');
  try {
    await openFolder(session, project);
    const offer = await session.wait(until.elementLocated(By.css('.mirror-badge-off')), 20000);
    await offer.click();
    const field = await session.wait(
      until.elementLocated(By.css('input[aria-label="Mirror destination"]')),
      20000,
    );
    await field.sendKeys(dest);
    await waitFor(
      session,
      'the preview',
      async () => {
        const text = await dialogText(session);
        return text.includes('What would be copied') && text.includes('credentials.json');
      },
      20000,
      () => dialogText(session),
    );
    assert.match(await dialogText(session), /1 file · 8 B/);
    assert.equal(existsSync(dest), false, 'a preview writes nothing');

    await session.findElement(By.xpath('//button[text()="Copy these files to OneDrive"]')).click();
    await waitFor(session, 'the status panel', async () =>
      (await dialogText(session)).includes('OneDrive copy for Copilot'),
    );
    assert.equal(readFileSync(join(dest, 'notes.md'), 'utf8'), '# notes\n');
    assert.equal(existsSync(join(dest, 'config')), false);
    const badge = await session.findElement(By.css('.mirror-badge'));
    assert.match(await badge.getText(), /^◈ Mirrored to OneDrive · /);

    writeFileSync(join(project, 'later.md'), 'later\n');
    await session.findElement(By.xpath('//button[text()="Refresh mirror"]')).click();
    await waitFor(session, 'the refreshed copy', () => existsSync(join(dest, 'later.md')));
    await session.findElement(By.xpath('//button[text()="Close"]')).click();
    await badge.click();
    await waitFor(session, 'the panel again', async () =>
      (await dialogText(session)).includes('Held back (1)'),
    );
  } finally {
    await session.quit().catch(() => {});
    rmSync(base, { recursive: true, force: true });
  }
});

test('without the Culvex helper, Get Culvex opens its web page from the dialog and the kickoff', async () => {
  const project = mkdtempSync(join(tmpdir(), 'qor-e2e-culvex-'));
  writeFileSync(join(project, 'notes.md'), '# notes\n');
  const { session } = await openWindow(driver, 'culvex');
  try {
    await openFolder(session, project);
    const offer = await session.wait(until.elementLocated(By.css('.mirror-badge-off')), 20000);
    await offer.click();
    const get = await session.wait(until.elementLocated(By.xpath('//button[text()="Get Culvex"]')), 20000);
    await get.click();
    await waitFor(session, 'the web page from the dialog', () => opened().length === 1, 20000, () => dialogText(session));
    assert.deepEqual(opened(), ['https://scrivlet.app/culvex']);
    await waitFor(session, 'the reason in the dialog', async () =>
      (await dialogText(session)).includes('Culvex is not installed'),
    );
    await session.findElement(By.xpath('//button[text()="Cancel"]')).click();

    await chooseAgent(session, 'tolvar');
    const line = await session.wait(
      until.elementLocated(By.xpath('//div[@class="kickoff-onedrive"]/button[text()="Get Culvex…"]')),
      20000,
    );
    await line.click();
    await waitFor(session, 'the web page from the kickoff line', () => opened().length === 2, 20000);
    assert.deepEqual(opened(), ['https://scrivlet.app/culvex', 'https://scrivlet.app/culvex']);
  } finally {
    await session.quit().catch(() => {});
    rmSync(project, { recursive: true, force: true });
  }
});
