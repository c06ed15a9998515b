import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { openFolder, openWindow, startDriver, waitFor } from '../harness.mjs';

let driver;
before(async () => {
  driver = await startDriver();
});
after(() => driver?.stop());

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
