import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { invoke, kickoff, openFolder, openWindow, shellProgram, startDriver, waitFor } from '../harness.mjs';

// The scripted agent, standing in for Claude Code and Osprine under their own catalog ids.
const fakeAgent =
  process.env.QOR_FAKE_AGENT ??
  join(dirname(dirname(shellProgram)), 'components', 'qor-agent', 'tests', 'fake_agent', 'qor_fake_agent');
const delta = (text) =>
  `update=${JSON.stringify({ sessionId: '$SESSION', update: { type: 'agent_message_delta', text } })}`;
// One answer per prompt, in order.
const scripted = (id, name, ...answers) => ({
  id,
  name,
  command: fakeAgent,
  args: [
    'quiet',
    'init',
    ...answers.flatMap((answer) => ['expect=session/prompt', delta(answer), 'reply={"stopReason":"end_turn"}']),
    'drain',
  ],
  env: {},
  description: 'scripted',
});

// The Anthropic API's stand-in on 127.0.0.1: one streamed text answer per request, CORS for the
// page's origin, every request recorded.
const requests = [];
const standIn = createServer((req, res) => {
  res.setHeader('access-control-allow-origin', 'qor://localhost');
  res.setHeader('access-control-allow-headers', '*');
  res.setHeader('access-control-allow-methods', 'GET, POST, OPTIONS');
  if (req.method === 'OPTIONS') return res.writeHead(204).end();
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    requests.push({ path: req.url, key: req.headers['x-api-key'], body: body ? JSON.parse(body) : null });
    if (req.url.startsWith('/v1/models')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({ data: [], has_more: false, first_id: null, last_id: null }));
    }
    const send = (event, data) => res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    const usage = { input_tokens: 12, output_tokens: 0 };
    send('message_start', {
      type: 'message_start',
      message: { id: 'm1', type: 'message', role: 'assistant', model: 'stand-in', content: [], stop_reason: null, stop_sequence: null, usage },
    });
    send('content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } });
    send('content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'Hello from the stand-in.' } });
    send('content_block_stop', { type: 'content_block_stop', index: 0 });
    send('message_delta', { type: 'message_delta', delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { output_tokens: 4 } });
    send('message_stop', { type: 'message_stop' });
    res.end();
  });
});

let driver;
before(async () => {
  await new Promise((r) => standIn.listen(0, '127.0.0.1', r));
  process.env.QOR_ANTHROPIC_URL = `http://127.0.0.1:${standIn.address().port}`;
  driver = await startDriver();
});
after(() => {
  driver?.stop();
  standIn.close();
});

// Opens the folder and waits until the explorer shows it, so the agent panel has a workspace.
async function openAndWait(session, folder, child) {
  await openFolder(session, folder);
  await waitFor(
    session,
    `${child} in the explorer`,
    async () => (await session.findElements(By.css(`[data-tree-path="${folder}/${child}"]`))).length > 0,
    60000,
    () => session.executeScript('return document.body.innerText.slice(0, 600)'),
  );
}

const button = (text) => By.xpath(`.//button[normalize-space(text())='${text}']`);

test('a Claude (API key) conversation talks to the Anthropic stand-in', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-tolvar-'));
  mkdirSync(join(folder, 'src'));
  writeFileSync(join(folder, 'src', 'main.ts'), 'export {};\n');
  const { session } = await openWindow(driver, 'tolvar');
  try {
    const current = await invoke(session, 'settings_get');
    assert.ok(current.ok, JSON.stringify(current.value));
    const saved = await invoke(session, 'settings_set', { settings: { ...current.value, agentAnthropicKey: 'sk-stand-in' } });
    assert.ok(saved.ok, JSON.stringify(saved.value));
    assert.ok(await session.executeScript('return !!window.__QOR__.anthropicBaseUrl'));
    await openAndWait(session, folder, 'src');

    await kickoff(session, 'claude-api', 'Say hello.');
    await session.wait(until.elementLocated(By.xpath("//*[contains(@class,'turn--agent')]//*[contains(text(),'Hello from the stand-in.')]")), 30000);
    const message = requests.find((r) => r.path === '/v1/messages');
    assert.equal(message.key, 'sk-stand-in');
    assert.equal(message.body.messages[0].role, 'user');
    assert.match(message.body.messages[0].content, /^Say hello\./);
    assert.equal(message.body.tools.length, 12);
  } finally {
    await session.quit().catch(() => undefined);
  }
});

test('Tolvar refuses a machine turn at Off and shows the command to run', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-tolvar-off-'));
  writeFileSync(join(folder, 'package.json'), '{}\n');
  const { session } = await openWindow(driver, 'tolvar-off');
  try {
    await openAndWait(session, folder, 'package.json');
    await kickoff(session, 'tolvar', 'run `npm test`', 0);
    await session.wait(until.elementLocated(By.xpath("//*[contains(text(),'Claude is off at the Off stop, and this turn needs the machine.')]")), 30000);
    await session.wait(until.elementLocated(By.xpath("//*[contains(text(),'Run it yourself:')]")), 20000);
    // The route card is drawn as the turn head's road, not as a step of its own.
    const road = await session.findElement(By.css('.turn--agent .turn-head .turn-route'));
    assert.equal((await road.getText()).trim(), 'refuse · machine · ask · Off');
  } finally {
    await session.quit().catch(() => undefined);
  }
});

// Writes the scripted agents into agents.json; false (and the test skipped) without the fake agent.
function scriptAgents(t, agents) {
  if (!existsSync(fakeAgent)) {
    t.skip(`the fake agent is not built (${fakeAgent})`);
    return false;
  }
  const config = join(driver.home, 'config', 'com.scrivlet.desktop');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'agents.json'), JSON.stringify({ agents }));
  return true;
}

// Waits until an agent turn shows `answer` and the conversation is no longer busy.
async function answered(session, answer) {
  await session.wait(until.elementLocated(By.xpath(`//*[contains(@class,'turn--agent')]//*[contains(text(),'${answer}')]`)), 30000);
  await waitFor(session, 'the turn to end', async () => (await session.findElements(By.css('.conversation-busy'))).length === 0);
}

// Sends a message from the composer and waits for its answer.
async function say(session, message, answer) {
  const composer = await session.findElement(By.css('.conversation-composer textarea[aria-label="Message"]'));
  await composer.sendKeys(message);
  await session.findElement(By.css('.conversation-composer')).findElement(button('Send')).click();
  await answered(session, answer);
}

// A row of the last turn's "How this turn was routed" details ("Brief", "Since last spoke" …). The
// details are drawn as the turn's steps settle after its answer, so the row is waited for.
async function lastDetail(session, name) {
  return waitFor(session, `the turn's "${name}" detail`, async () => {
    const turns = await session.findElements(By.css('.turn--agent'));
    const last = turns[turns.length - 1];
    const shown = await last.findElements(By.css('.turn-details'));
    if (!shown.length) await last.findElement(button('How this turn was routed')).click();
    const rows = await last.findElements(
      By.xpath(`.//dl[contains(@class,'turn-details')]/div[dt[normalize-space(text())='${name}']]/dd`),
    );
    return rows.length ? rows[0].getText() : false;
  });
}
const lastBrief = (session) => lastDetail(session, 'Brief');

test('Tolvar hands a machine turn to Claude and a weather question to Osprine', async (t) => {
  if (!scriptAgents(t, [scripted('claude-cli', 'Claude Code', 'All 12 tests pass.'), scripted('osprine', 'Osprine', 'Rain in Oslo.')]))
    return;
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-tolvar-legs-'));
  writeFileSync(join(folder, 'package.json'), '{}\n');
  const { session } = await openWindow(driver, 'tolvar-legs');
  try {
    const current = await invoke(session, 'settings_get');
    await invoke(session, 'settings_set', { settings: { ...current.value, agentOsprineKey: 'osp-stand-in' } });
    await openAndWait(session, folder, 'package.json');
    await kickoff(session, 'tolvar', 'run `npm test`', 2);
    await answered(session, 'All 12 tests pass.');
    await say(session, 'what is the weather in Oslo?', 'Rain in Oslo.');
    // Osprine was told the turn Claude answered before it.
    assert.equal(await lastDetail(session, 'Since last spoke'), '1 turn, from Claude; first visit: everything so far');
  } finally {
    await session.quit().catch(() => undefined);
  }
});

test('the Project context card writes .qzv/, and the next Claude turns send its brief once', async (t) => {
  if (!scriptAgents(t, [scripted('claude-cli', 'Claude Code', 'First pass.', 'Second pass.', 'Third pass.'), scripted('osprine', 'Osprine', 'Unused.')])) return;
  const folder = mkdtempSync(join(tmpdir(), 'qor-e2e-tolvar-qzv-'));
  writeFileSync(join(folder, 'README.md'), '# Shop\n\nA small shop that sells tea.\n');
  writeFileSync(join(folder, 'package.json'), '{}\n');
  const { session } = await openWindow(driver, 'tolvar-qzv');
  try {
    await openAndWait(session, folder, 'package.json');
    await kickoff(session, 'tolvar', 'run `npm test`', 2);
    await answered(session, 'First pass.');
    const road = await session.findElement(By.css('.turn--agent .turn-head .turn-route'));
    assert.equal((await road.getText()).trim(), 'claude · machine · ask · Balanced');
    assert.match(await lastBrief(session), /^sent map \(new, \d+ characters\)$/);

    const card = await session.wait(until.elementLocated(By.css('.project-context[aria-label="Project context"]')), 20000);
    await card.findElement(button('Create it')).click();
    await session.wait(until.elementLocated(By.xpath("//*[contains(@class,'project-context')]//p[contains(.,'is a draft. Edit it')]")), 20000);
    for (const rel of ['.qzv/README.md', '.qzv/workspace.json', '.qzv/project.md', '.qzv/quorvane/tolvar.md', '.gitignore'])
      assert.ok(existsSync(join(folder, rel)), `${rel} was written`);
    assert.match(readFileSync(join(folder, '.qzv', 'project.md'), 'utf8'), /A small shop that sells tea\./);
    assert.match(readFileSync(join(folder, '.gitignore'), 'utf8'), /^\.qzv\/\*\/local\/$/m);

    // The brief the card wrote reaches Claude on the next turn, and only once.
    await say(session, 'run `npm test`', 'Second pass.');
    assert.match(await lastBrief(session), /^sent note \(new, \d+ characters\)/);
    await say(session, 'run `npm test`', 'Third pass.');
    assert.match(await lastBrief(session), /^held note, map — \d+ characters the session already has$/);
  } finally {
    await session.quit().catch(() => undefined);
  }
});
