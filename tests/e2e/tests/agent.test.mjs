import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { invoke, openFolder, openWindow, shellProgram, startDriver, waitFor } from '../harness.mjs';

// The scripted agent of the session tests, built beside qor_shell in the same build folder.
const fakeAgent =
  process.env.QOR_FAKE_AGENT ??
  join(dirname(dirname(shellProgram)), 'components', 'qor-agent', 'tests', 'fake_agent', 'qor_fake_agent');

let driver;
before(async () => {
  driver = await startDriver();
});
after(() => driver?.stop());

const update = (u) => `update=${JSON.stringify({ sessionId: '$SESSION', update: u })}`;
const delta = (text) => update({ type: 'agent_message_delta', text });

// Two turns: the first streams its answer in two pieces, reports its usage and proposes an edit
// that waits for the user's review; the second waits until it is cancelled.
function registerFakeAgent(home) {
  const folder = join(home, 'config', 'com.scrivlet.desktop');
  mkdirSync(folder, { recursive: true });
  const args = [
    'quiet',
    'init',
    'expect=session/prompt',
    delta('Hello from **the fake agent**. '),
    delta('I will change `docs/notes.txt:1` now.'),
    update({ type: 'usage', participant: 'claude', model: 'claude-sonnet-5', inputTokens: 1200, outputTokens: 300, costUsd: 0.012 }),
    `call=fs/write:${JSON.stringify({ path: 'docs/notes.txt', text: 'changed by the agent\n', reason: 'asked to' })}`,
    'reply@0={"stopReason":"end_turn"}',
    'expect=session/prompt',
    'expect=session/cancel',
    'reply@1={"stopReason":"cancelled"}',
    'drain',
  ];
  const entry = { id: 'fake', name: 'Fake agent', command: fakeAgent, args, env: {}, description: 'scripted' };
  writeFileSync(join(folder, 'agents.json'), JSON.stringify({ agents: [entry] }));
}

// Relative to the element it is looked up from: the kickoff also shows in the editor's first pane.
const button = (text) => By.xpath(`.//button[normalize-space(text())='${text}']`);

test('a conversation started from the kickoff answers, costs, applies a reviewed edit, stops, finds and exports', async (t) => {
  if (!existsSync(fakeAgent)) {
    t.skip(`the fake agent is not built (${fakeAgent})`);
    return;
  }
  registerFakeAgent(driver.home);
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-agent-'));
  mkdirSync(join(folder, 'docs'));
  writeFileSync(join(folder, 'docs', 'notes.txt'), 'as it was\n');
  const { session } = await openWindow(driver, 'agent');
  try {
    const listed = await invoke(session, 'agent_list');
    if (!listed.ok) {
      t.skip(`the agent catalog does not answer yet: ${listed.value}`);
      return;
    }
    assert.ok(
      listed.value.some((agent) => agent.id === 'fake' && agent.available),
      JSON.stringify(listed.value),
    );
    await openFolder(session, folder);
    await session.wait(until.elementLocated(By.css(`[data-tree-path="${folder}/docs"]`)), 20000);

    // Without a conversation the docked panel holds the kickoff (the panel may already be open).
    if ((await session.findElements(By.css('.agent-panel'))).length === 0)
      await session.findElement(By.css('.activity-bar button[aria-label="Agent"]')).click();
    const picker = await session.wait(until.elementLocated(By.css('.agent-panel .kickoff select[aria-label="Agent"]')), 20000);
    await waitFor(session, 'the fake agent in the list', async () =>
      (await picker.findElements(By.css('option[value="fake"]'))).length === 1,
    );
    await picker.findElement(By.css('option[value="fake"]')).click();
    await session.findElement(By.css('.agent-panel .kickoff textarea[aria-label="Message"]')).sendKeys('Please change the notes.');
    await session.findElement(By.css('.agent-panel .kickoff')).findElement(button('Start')).click();

    // The streamed answer is drawn through the Markdown view under the agent's name.
    const strong = await session.wait(until.elementLocated(By.css('.turn--agent .md strong')), 20000);
    assert.equal(await strong.getText(), 'the fake agent');
    // The name the agent gave itself when it started, as the header shows it.
    assert.equal(
      await session.findElement(By.css('.turn--agent .turn-participant')).getText(),
      await session.findElement(By.css('.conversation-header .agent-chip')).getText(),
    );
    await session.wait(until.elementLocated(By.css('.turn--agent .md button[title="Open docs/notes.txt at line 1"]')), 20000);
    assert.match(await session.findElement(By.css('.turn--user')).getText(), /Please change the notes\./);

    // The usage update becomes the turn's cost chip.
    const chip = await session.wait(until.elementLocated(By.css('.turn--agent .cost-chip')), 20000);
    assert.match(await chip.getText(), /^Claude · sonnet-5 · 1\.2k in · 300 out · \$0\.012 measured$/);

    // The edit waits on its review card until applied.
    const card = await session.wait(until.elementLocated(By.css('.review-card')), 20000);
    assert.match(await card.getText(), /docs\/notes\.txt/);
    assert.equal(readFileSync(join(folder, 'docs', 'notes.txt'), 'utf8'), 'as it was\n');
    await card.findElement(button('Apply')).click();
    await waitFor(session, 'the edit on disk', async () =>
      readFileSync(join(folder, 'docs', 'notes.txt'), 'utf8') === 'changed by the agent\n',
    );
    const composer = await session.findElement(By.css('.conversation-composer textarea[aria-label="Message"]'));
    // Following the agent, the editor shows the changed file at its line, leaving the focus alone.
    await waitFor(session, 'the editor at the applied change', async () =>
      session.executeScript(
        'const e = document.querySelector(".cm-editor .cm-content");' +
          'return !!e && e.textContent.includes("changed by the agent") && document.activeElement !== e',
      ),
    );
    await waitFor(session, 'the first turn to end', async () =>
      (await session.findElements(By.css('.conversation-busy'))).length === 0,
    );
    await composer.click();

    // A second turn stopped by the user ends as cancelled and offers to run it again.
    await composer.sendKeys('And the readme.');
    await waitFor(session, 'the draft in the composer', async () =>
      (await composer.getAttribute('value')) === 'And the readme.',
    );
    await session.findElement(By.css('.conversation-composer')).findElement(button('Send')).click();
    const stop = await session.wait(until.elementLocated(By.css('.conversation-composer button[title="Stop this turn (Esc)"]')), 20000);
    await stop.click();
    await session.wait(until.elementLocated(By.xpath("//*[contains(@class,'turn-end') and contains(text(),'Stopped — you cancelled this turn.')]")), 20000);
    await session.wait(until.elementLocated(button('Run it again')), 20000);

    // Find counts what the conversation shows.
    await session.findElement(By.css('button[title="Find in this conversation (Ctrl+F)"]')).click();
    const find = await session.wait(until.elementLocated(By.css('input[aria-label="Find in this conversation"]')), 20000);
    await find.sendKeys('fake agent');
    await waitFor(session, 'the find count', async () =>
      /^1 of \d+$/.test(await session.findElement(By.css('.find-count')).getText()),
    );
    await find.sendKeys('\uE00C');

    // The export goes under the workspace's local folder.
    await session.findElement(By.css('button[title="Export this conversation as Markdown"]')).click();
    const panel = await session.wait(until.elementLocated(By.css('[aria-label="Export as Markdown"]')), 20000);
    const where = await panel.findElement(By.css('input[aria-label="Where to save it, relative to the workspace"]')).getAttribute('value');
    await panel.findElement(button('Save')).click();
    await session.wait(until.elementLocated(By.xpath("//*[contains(@class,'export-message') and contains(.,'Saved to')]")), 20000);
    const saved = readFileSync(join(folder, where), 'utf8');
    assert.match(saved, /^# Please change the notes\./);
    assert.match(saved, /## 1\. You\n\nPlease change the notes\./);
    assert.match(saved, /\*Stopped: cancelled\.\*/);
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});
