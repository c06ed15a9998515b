import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { chord, openFolder, openWindow, startDriver, waitFor, workbenchFirst } from '../harness.mjs';

let driver;
before(async () => {
  driver = await startDriver();
});
after(() => driver?.stop());

const byLabel = (label) => By.css(`[aria-label="${label}"]`);
const settingsFile = () => join(driver.home, 'config', 'com.scrivlet.desktop', 'settings.json');
const storedSettings = () => {
  try {
    return JSON.parse(readFileSync(settingsFile(), 'utf8'));
  } catch {
    return {};
  }
};
const located = (session, locator) => session.wait(until.elementLocated(locator), 10000);

// Replaces a field's text by typing, as the user does.
async function setField(element, text) {
  await element.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (text) await element.sendKeys(text);
}

async function openSettingsTab(session, label) {
  if ((await session.findElements(byLabel('Close settings'))).length === 0) await chord(session, Key.CONTROL, ',');
  const tab = await session.wait(
    until.elementLocated(By.xpath(`//button[starts-with(@id, 'settings-tab-') and text()='${label}']`)),
    10000,
  );
  await session.executeScript('arguments[0].click()', tab);
}

async function closeSettings(session) {
  const close = await session.findElement(byLabel('Close settings'));
  await close.click();
}

test('the palette filters and runs a command, and settings reach settings.json', async () => {
  const { session } = await openWindow(driver, 'workbench-settings');
  try {
    await chord(session, Key.CONTROL, Key.SHIFT, 'p');
    const input = await session.wait(until.elementLocated(byLabel('Command')), 10000);
    await input.sendKeys('problems');
    const options = await session.findElements(By.css('[role="option"]'));
    assert.equal(options.length, 1);
    assert.match(await options[0].getText(), /^View: Problems Panel\s*Ctrl\+Shift\+M$/);
    await input.sendKeys(Key.ENTER);
    await session.wait(until.elementLocated(By.xpath("//*[text()='No problems detected.']")), 10000);

    await openSettingsTab(session, 'Editor');
    const size = await located(session, By.xpath("//label[text()='Font Size']/following-sibling::input"));
    await setField(size, '40');
    await setField(size, '16');
    await waitFor(session, 'the font size in settings.json', async () => storedSettings().fontSize === 16);

    await openSettingsTab(session, 'Terminal');
    const shell = await located(session, By.xpath("//label[text()='Shell Override']/following-sibling::input"));
    const inUse = () => session.findElement(By.css('[data-testid="shell-in-use"]')).getText();
    await waitFor(session, 'the shell in use', async () => (await inUse()).startsWith('In use now: '));
    const before = await inUse();
    assert.doesNotMatch(before, /your override/);
    await setField(shell, '/bin/sh');
    await waitFor(session, 'the override in use', async () => (await inUse()) === 'In use now: /bin/sh (your override).');
    assert.equal(storedSettings().shell, '/bin/sh');
    await setField(shell, '');
    await waitFor(session, 'the default shell again', async () => (await inUse()) === before);
    assert.equal(storedSettings().shell, null);
    await closeSettings(session);
  } finally {
    await session.quit().catch(() => {});
  }
});

test('the project pre-prompt is written and deleted, and the editor finds, replaces and continues lists', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-workbench-'));
  mkdirSync(join(folder, 'src'));
  writeFileSync(join(folder, 'notes.md'), 'cat dog cat\ncat\n');
  const file = join(folder, '.qzv', 'quorvane', 'pre-prompt.md');
  const { session } = await openWindow(driver, 'workbench-editor');
  try {
    await openFolder(session, folder);
    await session.wait(until.elementLocated(By.css(`[data-tree-path="${folder}/notes.md"]`)), 20000);

    await openSettingsTab(session, 'Agents');
    const area = await session.wait(until.elementLocated(byLabel('Pre-prompt for this project')), 10000);
    await area.sendKeys('Read notes.md first.');
    await waitFor(session, 'the pre-prompt file', async () => existsSync(file) && readFileSync(file, 'utf8') === 'Read notes.md first.\n');
    await located(session, By.xpath(`//*[text()='Saved in ${file}.']`));
    await setField(area, '');
    await waitFor(session, 'the pre-prompt file removed', async () => !existsSync(file));
    await located(session, By.xpath(`//*[text()='No pre-prompt for this project; ${file} removed.']`));
    await closeSettings(session);

    await session.findElement(By.css(`[data-tree-path="${folder}/notes.md"]`)).click();
    const content = await session.wait(until.elementLocated(By.css('.cm-content')), 20000);
    await waitFor(session, 'the file text', async () => (await content.getText()).includes('cat dog cat'));
    await content.click();
    await chord(session, Key.CONTROL, 'h');
    const find = await session.wait(until.elementLocated(byLabel('Find')), 10000);
    await find.sendKeys('cat');
    const count = () => session.findElement(By.css('.cm-find-count')).getText();
    await waitFor(session, 'the match count', async () => /^(\d of 3|3 results)$/.test(await count()), 20000, () =>
      session.executeScript(
        "const p = document.querySelector('.cm-find-panel'); return JSON.stringify({panel: !!p, html: p && p.outerHTML.slice(0, 400), labelled: [...document.querySelectorAll('[aria-label=\"Find\"]')].map(e => e.outerHTML.slice(0, 120)), active: document.activeElement && document.activeElement.outerHTML.slice(0, 120)})",
      ),
    );
    await session.findElement(byLabel('Replace')).sendKeys('cow');
    await session.findElement(byLabel('Replace all')).click();
    await waitFor(session, 'no matches left', async () => (await count()) === 'No results', 20000, count);
    await find.sendKeys(Key.ESCAPE);

    await content.click();
    await chord(session, Key.CONTROL, Key.END);
    await content.sendKeys('- first', Key.ENTER, 'second', Key.ENTER, Key.ENTER, 'after');
    await chord(session, Key.CONTROL, 's');
    await waitFor(
      session,
      'the list on disk',
      async () => readFileSync(join(folder, 'notes.md'), 'utf8') === 'cow dog cow\ncow\n- first\n- second\nafter',
    );
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});

test('Close Folder from the palette in agent mode with an unsaved file is answered through the dialog', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-leave-'));
  const file = join(folder, 'draft.txt');
  writeFileSync(file, 'first\n');
  const { session } = await openWindow(driver, 'workbench-leave');
  const clickIfShown = (label) =>
    session.executeScript(
      `const b = document.querySelector('button[aria-label="${label}"], button[title^="${label}"]');
       if (b) b.click();
       return !!b;`,
    );
  try {
    await openFolder(session, folder);
    // The explorer takes clicks only outside agent focus mode.
    await waitFor(session, 'the explorer', async () => {
      await clickIfShown('Explorer');
      const rows = await session.findElements(By.css(`[data-tree-path="${file}"]`));
      if (rows.length === 0) return false;
      await rows[0].click();
      return true;
    });
    const content = await located(session, By.css('.cm-content'));
    await content.sendKeys('unsaved words');
    await located(session, By.css('[aria-label="unsaved"]'));

    await waitFor(session, 'agent focus mode', async () => {
      await clickIfShown('Agent mode');
      return session.executeScript(`return !!document.querySelector('.workbench--agent-focus');`);
    });
    await chord(session, Key.CONTROL, Key.SHIFT, 'p');
    const input = await located(session, byLabel('Command'));
    await input.sendKeys('Close Folder');
    await input.sendKeys(Key.ENTER);

    const dialog = await located(session, By.css('[role="alertdialog"]'));
    assert.match(await dialog.getText(), /You have 1 unsaved file\. Its tabs close with the folder\./);
    assert.equal(
      await session.executeScript(
        `const d = document.querySelector('[role="alertdialog"]');
         return !d.closest('[inert]') && d.contains(document.activeElement);`,
      ),
      true,
    );
    await dialog.findElement(By.xpath(".//button[text()=\"Don't Save\"]")).click();
    await waitFor(session, 'the folder closed', () =>
      session.executeScript(
        `return !document.querySelector('[role="alertdialog"]') &&
           document.body.innerText.includes('No workspace');`,
      ),
    );
    assert.equal(readFileSync(file, 'utf8'), 'first\n');
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});

test('a search result in agent focus mode opens on the stage at its line', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-stage-'));
  const file = join(folder, 'notes.txt');
  writeFileSync(file, 'alpha\nbeta\nthe needle is here\ngamma\n');
  const { session } = await openWindow(driver, 'workbench-stage');
  try {
    // The window before this one left agent mode on, whose start screen would stand over the
    // welcome screen's recent folders.
    await workbenchFirst(session);
    await openFolder(session, folder);
    await waitFor(session, 'agent focus mode', async () => {
      await session.executeScript(`document.querySelector('button[title^="Agent mode"]')?.click();`);
      return session.executeScript(`return !!document.querySelector('.workbench--agent-focus');`);
    });
    await chord(session, Key.CONTROL, Key.SHIFT, 'f');
    const input = await located(session, byLabel('Search in workspace'));
    // The field takes the focus (and selects the last query) a moment after it opens, and takes
    // keys once the overlay has faded in.
    await waitFor(
      session,
      'the search field to take the focus',
      async () =>
        (await input.isDisplayed()) &&
        session.executeScript(`return document.activeElement?.classList.contains('search-input');`),
    );
    await input.sendKeys('needle');
    // The list is drawn again while the query is typed: the match is clicked once it is the only
    // one, and again should the click land on a list being replaced.
    await waitFor(session, 'the match', async () => {
      const found = await session.findElements(By.css('.search-match'));
      if (found.length !== 1 || !(await found[0].getAttribute('textContent')).includes('the needle is here')) return false;
      await found[0].click();
      return true;
    }, 20000, () => session.executeScript(`return document.querySelector('.search-results')?.innerText ?? 'no results';`));

    const shown = await waitFor(session, 'the file on the stage', () =>
      session.executeScript(
        `const hit = document.querySelector('.stage .viewer-line.hit');
         return hit && { line: hit.dataset.line, text: hit.textContent,
           title: document.querySelector('.stage .stage-title').textContent };`,
      ),
    );
    assert.deepEqual(shown, { line: '3', text: '3the needle is here', title: file });
    assert.equal(
      await session.executeScript(
        `return !!document.querySelector('.workbench--agent-focus') && !document.querySelector('.search-overlay');`,
      ),
      true,
      'agent focus mode stays and the search closes',
    );
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});
