import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { withCopilotStandIn } from '../copilot-stand-in.mjs';
import { invoke, kickoff, openFolder, openWindow, waitFor } from '../harness.mjs';

// Copilot turns in the agent panel, driven through the real pane on the stand-in Copilot page:
// a plain relay turn answers in the conversation, and a step that fails ends the turn with its
// error and files an incident.
const copilot = withCopilotStandIn();

const button = (text) => By.xpath(`.//button[normalize-space(text())='${text}']`);
const agentText = (text) =>
  By.xpath(`//*[contains(@class,'turn--agent')]//*[contains(normalize-space(.),'${text}')]`);

// Opens the folder and waits for its tree.
async function openAndWait(session, folder, child) {
  await openFolder(session, folder);
  await waitFor(
    session,
    'the folder in the explorer',
    async () => (await session.findElements(By.css(`[data-tree-path="${folder}/${child}"]`))).length > 0,
    60000,
  );
}

async function sendNext(session, message) {
  const composer = await session.findElement(By.css('.conversation-composer textarea[aria-label="Message"]'));
  await composer.sendKeys(message);
  await session.findElement(By.css('.conversation-composer')).findElement(button('Send')).click();
}

test('a plain relay turn answers in the agent panel, and a failing step files an incident', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-relay-'));
  writeFileSync(join(folder, 'README.md'), '# Relay\n');
  const { session } = await openWindow(copilot.driver, 'relay');
  try {
    await openAndWait(session, folder, 'README.md');
    await kickoff(session, 'copilot', 'hello relay');
    await session.wait(until.elementLocated(agentText('You asked: hello relay')), 60000);
    await waitFor(session, 'the turn to end', async () =>
      (await session.findElements(By.css('.conversation-busy'))).length === 0,
    );

    // The page now swallows Enter and the Send button's click: the message is typed and goes
    // nowhere, so the send step fails.
    const blocked = await invoke(session, 'copilot_eval', {
      expression: `(function () {
        var editor = document.getElementById('m365-chat-editor-target-element');
        editor.addEventListener('keydown', function (e) {
          if (e.key === 'Enter') { e.preventDefault(); e.stopImmediatePropagation(); }
        }, true);
        document.addEventListener('click', function (e) {
          var b = e.target.closest && e.target.closest('button[aria-label="Send"]');
          if (b) { e.preventDefault(); e.stopImmediatePropagation(); }
        }, true);
        return 'blocked';
      })()`,
    });
    assert.equal(blocked.ok, true, JSON.stringify(blocked.value));
    await sendNext(session, 'this one goes nowhere');
    await session.wait(
      until.elementLocated(
        By.xpath("//*[contains(normalize-space(.),'The message was typed, but Enter did nothing and neither did clicking Send')]"),
      ),
      90000,
    );
    const incidents = join(copilot.driver.home, 'config', 'com.scrivlet.desktop', 'incidents');
    const notes = await waitFor(session, 'the incident folder', async () => {
      if (!existsSync(incidents)) return false;
      const found = readdirSync(incidents)
        .map((d) => join(incidents, d, 'what-happened.txt'))
        .filter((f) => existsSync(f))
        .map((f) => readFileSync(f, 'utf8'));
      return found.length ? found : false;
    });
    assert.equal(notes.length, 1, notes.join('\n---\n'));
    assert.match(notes[0], /step: {5}t\d+-send/);
    assert.match(notes[0], /title: {4}Send it/);
    assert.match(notes[0], /Enter did nothing and neither did clicking Send/);
  } finally {
    await session.quit().catch(() => undefined);
  }
});

test('a Tolvar turn routed to Copilot sends the tree file and the question with its file', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-tolvar-copilot-'));
  mkdirSync(join(folder, 'src'));
  writeFileSync(join(folder, 'src', 'parser.ts'), 'export function parse(text: string) {\n  return text.split(" ");\n}\n');
  const { session } = await openWindow(copilot.driver, 'tolvar-copilot');
  const before = copilot.standIn.uploads.length;
  try {
    await openAndWait(session, folder, 'src');
    await kickoff(session, 'tolvar', 'explain the parser in src/parser.ts', 2);
    await session.wait(until.elementLocated(agentText('THE QUESTION:')), 120000);
    await session.wait(until.elementLocated(agentText('FILE: src/parser.ts')), 10000);
    const uploads = copilot.standIn.uploads.slice(before);
    assert.ok(
      uploads.some((u) => u.includes('THE COMPLETE STRUCTURE OF THIS WORKSPACE')),
      `the tree file went up: ${uploads.map((u) => u.slice(0, 80)).join(' | ')}`,
    );
  } finally {
    await session.quit().catch(() => undefined);
  }
});
