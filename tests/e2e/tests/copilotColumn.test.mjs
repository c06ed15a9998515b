import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { withCopilotStandIn } from '../copilot-stand-in.mjs';
import { invoke, openFolder, openWindow, waitFor, workbenchFirst } from '../harness.mjs';

// The Copilot column of the workbench on the stand-in page (QOR_COPILOT_URL is read only with
// --automation): the column docks the pane over its host, "Send to Copilot" previews and uploads
// the open file, and the diagnostics view reads the page's selector health.
const copilot = withCopilotStandIn();

const button = (text) => By.xpath(`//button[normalize-space(.)="${text}"]`);

test('the Copilot column docks the pane, sends the open file and reads the page', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-column-'));
  mkdirSync(join(folder, 'docs'));
  writeFileSync(join(folder, 'docs', 'notes.md'), '# Notes\nthe column sent this\n');
  const { session } = await openWindow(copilot.driver, 'copilot-column');
  try {
    // The workbench, not the agent's start screen, is what this test drives.
    await workbenchFirst(session);
    await openFolder(session, folder);
    const docs = await session.wait(until.elementLocated(By.css(`[data-tree-path="${folder}/docs"]`)), 60000);
    await docs.click();
    const notes = await session.wait(
      until.elementLocated(By.css(`[data-tree-path="${folder}/docs/notes.md"]`)),
      20000,
    );
    await notes.click();
    await session.wait(until.elementLocated(By.css('.cm-content')), 20000);

    // The column opens the pane and lays it over its host rectangle.
    const copilotButton = await session.findElement(
      By.css('button[title="Copilot — Microsoft 365 Copilot, docked in the workbench"]'),
    );
    await copilotButton.click();
    await waitFor(session, 'the pane', async () => (await invoke(session, 'copilot_state')).value.open);
    await waitFor(session, 'the bridge', async () => {
      const chars = await invoke(session, 'copilot_composer_chars');
      return chars.ok && chars.value === 0;
    });
    const host = await session.findElement(By.css('.copilot-host'));
    const hostWidth = Math.round(await session.executeScript('return arguments[0].getBoundingClientRect().width', host));
    await waitFor(session, 'the pane sized to the column', async () => {
      const inner = await invoke(session, 'copilot_eval', { expression: 'window.innerWidth' });
      return inner.ok && Number(inner.value.value) === hostWidth;
    });
    assert.equal(await host.getText(), '');

    // Send to Copilot: the preview names the upload; Send hands the file to the page's input.
    await (await session.findElement(button('Send…'))).click();
    const preview = await session.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Send to Copilot"]')), 20000);
    const shown = await preview.getText();
    assert.match(shown, /upload docs\/notes\.md/);
    assert.match(shown, /Attaching 1 file/i);
    await (await preview.findElement(By.xpath('.//button[normalize-space(.)="Send"]'))).click();
    await waitFor(session, 'the upload', async () => copilot.standIn.uploads.length === 1);
    assert.match(copilot.standIn.uploads[0], /the column sent this/);
    const notice = await session.wait(until.elementLocated(By.css('.copilot-notice')), 30000);
    await waitFor(session, 'the sent notice', async () => /^Sent to Copilot\./.test(await notice.getText()), 30000);
    await waitFor(session, 'the answer', async () => (await invoke(session, 'copilot_answer_count')).value >= 1);

    // The diagnostics view reads the page's probes and the selector health.
    await (await session.findElement(button('Diagnostics'))).click();
    await (await session.wait(until.elementLocated(button('Run checks')), 20000)).click();
    const health = await session.wait(until.elementLocated(By.css('section[aria-label="Selector health"]')), 20000);
    const rows = await health.getText();
    assert.match(rows, /found/);
    assert.match(rows, /#upload-file-button|input\[type=file\]/);
    const readings = await (await session.findElement(By.css('table[aria-label="Readings"]'))).getText();
    assert.match(readings, new RegExp(`page\\s*${copilot.standIn.url.replace(/[.?]/g, '\\$&')}`));
    assert.match(readings, /probe\(\)\s*ready/);
  } finally {
    await session.quit().catch(() => {});
  }
});
