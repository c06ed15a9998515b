import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { invoke, openFolder, openWindow, startDriver, waitFor, workbenchFirst } from '../harness.mjs';

// The bridge's fake claude, first on PATH for the program and everything it starts.
const here = dirname(fileURLToPath(import.meta.url));
const fakeBin = join(here, '..', '..', '..', 'shell', 'adapters', 'tests', 'fake-bin');
const SESSION = '0f3c2a9e-1b2c-4d5e-8f90-abcdefabcdef';

let driver;
before(async () => {
  process.env.PATH = `${fakeBin}:${process.env.PATH}`;
  process.env.FAKE_CLAUDE_DIR = mkdtempSync(join(tmpdir(), 'qor-e2e-fake-claude-'));
  driver = await startDriver();
});
after(() => driver?.stop());

// A session Claude Code ran in `folder` from a terminal, as it keeps it under the home folder.
function seedSession(home, folder, id = SESSION) {
  const key = folder.replace(/[^A-Za-z0-9]/g, '-');
  const dir = join(home, '.claude', 'projects', key);
  mkdirSync(dir, { recursive: true });
  const lines = [
    {
      type: 'user',
      entrypoint: 'cli',
      cwd: folder,
      gitBranch: 'main',
      timestamp: '2026-01-31T09:15:02.250Z',
      message: { content: 'What does the notes file say?' },
    },
    {
      type: 'assistant',
      message: { id: 'm1', content: [{ type: 'text', text: 'It says hello.' }] },
    },
    { type: 'custom-title', customTitle: 'Notes question', sessionId: id },
  ];
  writeFileSync(
    join(dir, `${id}.jsonl`),
    lines.map((l) => JSON.stringify(l)).join('\n') + '\n',
  );
}

// Sends a message from the active conversation's composer once it takes one.
async function sendMessage(session, text) {
  const composer = await session.wait(
    until.elementLocated(By.css('.conversation-composer textarea')),
    20000,
  );
  await waitFor(session, 'the composer', async () => composer.isEnabled());
  await composer.sendKeys(text);
  await session
    .findElement(By.xpath("//div[contains(@class,'conversation-composer')]//button[text()='Send']"))
    .click();
}

// The Claude Code starts that ran an agent turn, each as its arguments.
const agentRuns = () =>
  readFileSync(join(process.env.FAKE_CLAUDE_DIR, 'argv.jsonl'), 'utf8')
    .trim()
    .split('\n')
    .map((l) => JSON.parse(l).args)
    .filter((a) => a.includes('--include-partial-messages'));

test('Claude Code: models listed, a session carried on and prompted through a host tool', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-claude-'));
  mkdirSync(join(folder, 'docs'));
  writeFileSync(join(folder, 'docs', 'notes.txt'), 'hello from the notes\n');
  seedSession(driver.home, folder);
  const { session } = await openWindow(driver, 'claude');

  try {
    const catalog = await invoke(session, 'claude_catalog', { update: false });
    assert.equal(catalog.ok, true, JSON.stringify(catalog.value));
    assert.equal(catalog.value.source, 'cli');
    assert.equal(catalog.value.version, '2.1.0');
    assert.deepEqual(
      catalog.value.models.map((m) => m.value),
      ['default', 'claude-sonnet-9', 'haiku'],
    );

    await openFolder(session, folder);
    await session.wait(until.elementLocated(By.css(`[data-tree-path="${folder}/docs"]`)), 20000);
    await session.findElement(By.css('.activity-bar button[aria-label="Agent"]')).click();
    const row = await session.wait(
      until.elementLocated(By.css(`.claude-session[data-session="${SESSION}"]`)),
      20000,
    );
    const title = await row.findElement(By.css('.claude-session-title'));
    assert.equal(await title.getAttribute('textContent'), 'Notes question');
    await row.findElement(By.xpath(".//button[text()='Carry on']")).click();

    // The Agent button opens agent mode: the conversation is the active one in its list.
    const tab = await session.wait(
      until.elementLocated(
        By.css('.sidebar-row.active .conversation-name, .bar-card.active .conversation-name'),
      ),
      20000,
    );
    assert.equal(await tab.getAttribute('textContent'), 'Notes question');
    await session.wait(
      until.elementLocated(By.xpath("//*[contains(text(),'It says hello.')]")),
      20000,
    );

    await sendMessage(session, 'read docs/notes.txt');
    // The fake claude read the file through the host's fs/read and says what came back.
    await waitFor(
      session,
      'the answer through the host tool',
      async () =>
        (await session.findElements(By.xpath("//*[contains(text(),'hello from the notes')]")))
          .length > 0,
      40000,
      async () => (await session.findElement(By.css('.conversation-view')).getText()).slice(-800),
    );
    // Carried on: Claude Code resumed the session itself.
    const agentRun = agentRuns().find((a) => a.includes(SESSION));
    assert.equal(agentRun[agentRun.indexOf('--resume') + 1], SESSION);
  } finally {
    await session.quit().catch(() => {});
  }
});

test('With Tolvar: a Claude Code session becomes a Tolvar conversation whose Claude resumes it', async () => {
  const carried = '7a1b2c3d-4e5f-4a6b-8c7d-0123456789ab';
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-claude-tolvar-'));
  writeFileSync(join(folder, 'package.json'), '{}\n');
  seedSession(driver.home, folder, carried);
  const { session } = await openWindow(driver, 'claude-tolvar');
  try {
    // The workbench, not the agent's start screen, is what this test drives.
    await workbenchFirst(session);
    await openFolder(session, folder);
    await session.wait(until.elementLocated(By.css(`[data-tree-path="${folder}/package.json"]`)), 20000);
    await session.findElement(By.css('.activity-bar button[aria-label="Agent"]')).click();
    const row = await session.wait(
      until.elementLocated(By.css(`.claude-session[data-session="${carried}"]`)),
      20000,
    );
    await row.findElement(By.xpath(".//button[text()='With Tolvar']")).click();
    await session.wait(
      until.elementLocated(By.xpath("//*[contains(text(),\"it becomes this conversation's Claude\")]")),
      20000,
    );
    await sendMessage(session, 'run `npm test`');
    // The machine turn went to Claude, which resumed the carried session itself.
    const run = await waitFor(
      session,
      'the Claude leg to start',
      async () => agentRuns().find((a) => a.includes(carried)) ?? false,
      60000,
      async () => (await session.findElement(By.css('.conversation-view')).getText()).slice(-800),
    );
    assert.equal(run[run.indexOf('--resume') + 1], carried);
    await session.wait(
      until.elementLocated(By.xpath("//*[contains(@class,'turn--agent')]//*[contains(text(),'Echo:')]")),
      40000,
    );
  } finally {
    await session.quit().catch(() => {});
  }
});
