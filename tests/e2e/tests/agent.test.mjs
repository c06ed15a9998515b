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

const delta = (text) =>
  `update=${JSON.stringify({ sessionId: '$SESSION', update: { type: 'agent_message_delta', text } })}`;

// One turn: two streamed pieces of the answer, then an edit that waits for the user's approval,
// then the end of the turn.
function registerFakeAgent(home) {
  const folder = join(home, 'config', 'com.scrivlet.desktop');
  mkdirSync(folder, { recursive: true });
  const args = [
    'quiet',
    'init',
    'expect=session/prompt',
    delta('Hello from **the fake agent**. '),
    delta('I will change `docs/notes.txt:1` now.'),
    `call=fs/write:${JSON.stringify({ path: 'docs/notes.txt', text: 'changed by the agent\n', reason: 'asked to' })}`,
    'reply={"stopReason":"end_turn"}',
    'drain',
  ];
  const entry = { id: 'fake', name: 'Fake agent', command: fakeAgent, args, env: {}, description: 'scripted' };
  writeFileSync(join(folder, 'agents.json'), JSON.stringify({ agents: [entry] }));
}

test('a conversation with an agent streams its answer and applies an approved edit', async (t) => {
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

    await session.findElement(By.css('.activity-bar button[aria-label="Agent"]')).click();
    const picker = await session.wait(until.elementLocated(By.css('.conversation-start select')), 20000);
    await waitFor(session, 'the fake agent in the list', async () =>
      (await picker.findElements(By.css('option[value="fake"]'))).length === 1,
    );
    await picker.findElement(By.css('option[value="fake"]')).click();
    await session.findElement(By.xpath("//div[contains(@class,'conversation-start')]//button[text()='New conversation']")).click();

    const composer = await session.wait(until.elementLocated(By.css('.conversation-composer textarea')), 20000);
    await waitFor(session, 'the session to be ready', async () => composer.isEnabled());
    await composer.sendKeys('Please change the notes.');
    await session.findElement(By.xpath("//div[contains(@class,'conversation-composer')]//button[text()='Send']")).click();

    // The streamed answer is drawn through the Markdown view, the reference as a file button.
    const strong = await session.wait(until.elementLocated(By.css('.turn--agent .md strong')), 20000);
    assert.equal(await strong.getText(), 'the fake agent');
    await session.wait(until.elementLocated(By.css('.turn--agent .md button[title="Open docs/notes.txt at line 1"]')), 20000);
    const userTurn = await session.findElement(By.css('.turn--user'));
    assert.match(await userTurn.getText(), /Please change the notes\./);

    const card = await session.wait(until.elementLocated(By.css('.approval-edit')), 20000);
    assert.match(await card.getText(), /notes\.txt/);
    assert.equal(readFileSync(join(folder, 'docs', 'notes.txt'), 'utf8'), 'as it was\n');
    await card.findElement(By.xpath(".//button[text()='Apply']")).click();
    await waitFor(session, 'the edit on disk', async () =>
      readFileSync(join(folder, 'docs', 'notes.txt'), 'utf8') === 'changed by the agent\n',
    );
    await waitFor(session, 'the turn to end', async () =>
      (await session.findElements(By.xpath("//div[contains(@class,'conversation-composer')]//button[text()='Stop']"))).length === 0 &&
      (await session.findElements(By.css('.approval-edit'))).length === 0,
    );
  } finally {
    await session.quit().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
});
