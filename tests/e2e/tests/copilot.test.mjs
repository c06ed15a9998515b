import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { withCopilotStandIn } from '../copilot-stand-in.mjs';
import { invoke, openWindow, waitFor } from '../harness.mjs';

// The Copilot pane on the stand-in page served from 127.0.0.1 (QOR_COPILOT_URL is read only with
// --automation): open, type, send, wait for the answer, read it, attach a staged file, capture a
// download and an image, file an incident.
const copilot = withCopilotStandIn({ QOR_COPILOT_SIGNIN_HOSTS: '127.0.0.2' });

async function ok(session, cmd, args = {}) {
  const answer = await invoke(session, cmd, args);
  if (process.env.QOR_TRACE) console.error(cmd, JSON.stringify(answer).slice(0, 300));
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

test('a Copilot turn on the stand-in page', async () => {
  const { session } = await openWindow(copilot.driver, 'copilot');
  try {
    const opened = await ok(session, 'copilot_open', {
      bounds: { x: 0, y: 0, width: 900, height: 700 },
    });
    assert.deepEqual(opened, { open: true, url: copilot.standIn.url });
    await waitFor(session, 'the bridge', async () => {
      const chars = await invoke(session, 'copilot_composer_chars');
      return chars.ok && chars.value === 0;
    });
    const probe = await ok(session, 'copilot_eval', {
      expression: 'typeof window.__QOR__',
    });
    assert.deepEqual(probe, {
      ok: true,
      kind: 'string',
      value: 'undefined',
      route: 'cdp',
    });
    // The stand-in's host is the app's host: a composer there means signed in.
    assert.equal(await ok(session, 'copilot_signed_in'), 'yes');
    const options = JSON.parse(await ok(session, 'copilot_model_options'));
    assert.deepEqual(
      options.map((o) => [o.label, o.kind]),
      [
        ['GPT-5', 'effort'],
        ['Claude', 'effort'],
      ],
    );
    assert.equal(await ok(session, 'copilot_choose_model', { path: ['Claude'] }), 'Claude');

    const typed = await ok(session, 'copilot_type', { text: 'hello there' });
    assert.equal(typed.ok, true, typed.result);
    await waitFor(
      session,
      'the send control',
      async () => (await ok(session, 'copilot_ready')).ready,
    );
    assert.deepEqual(await ok(session, 'copilot_submit'), {
      ok: true,
      result: '{}',
    });
    await waitFor(session, 'the answer to settle', async () => {
      const settled = await ok(session, 'copilot_settled', {
        quietMs: 400,
        minAnswers: 1,
      });
      return settled.settled;
    });
    assert.equal(await ok(session, 'copilot_answer_count'), 1);
    // The new chat took its thread id into the address with its first message.
    const thread = JSON.parse(await ok(session, 'copilot_thread'));
    assert.match(thread.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.equal(thread.url, `${copilot.standIn.url}/conversation/${thread.id}`);
    const response = JSON.parse(await ok(session, 'copilot_response'));
    assert.equal(response.state, 'ok');
    assert.match(response.text, /## Answer/);
    assert.match(response.text, /You asked: \*\*hello there\*\*\./);
    assert.match(response.text, /- second point with `code`/);
    assert.match(response.text, /```js\nconsole\.log\(1\);\n```/);

    const work = mkdtempSync(join(tmpdir(), 'qor-copilot-'));
    writeFileSync(join(work, 'notes.md'), '# Notes\nsecond line\n');
    // Only files of the window's open folder are staged.
    await ok(session, 'workspace_open', { path: work });
    const staged = await ok(session, 'copilot_stage_upload', {
      root: work,
      rel: 'notes.md',
    });
    assert.equal(staged.rel, 'notes.md');
    const attached = await ok(session, 'copilot_attach', {
      paths: [staged.path],
    });
    assert.deepEqual(attached, { ok: true, result: '{}' });
    await waitFor(session, 'the upload', async () => copilot.standIn.uploads.length === 1);
    assert.match(copilot.standIn.uploads[0], /FILE: notes\.md[\s\S]*second line/);
    const elsewhere = mkdtempSync(join(tmpdir(), 'qor-copilot-outside-'));
    writeFileSync(join(elsewhere, 'notes.md'), '# Notes\n');
    const outside = await invoke(session, 'copilot_attach', {
      paths: [join(elsewhere, 'notes.md')],
    });
    assert.equal(outside.ok, false);
    assert.match(outside.value, /^refusing to send a file from outside the workspace/);

    const armed = await ok(session, 'copilot_capture_arm');
    assert.equal(armed.armed, true, armed.note);
    await ok(session, 'copilot_eval', {
      expression: "document.getElementById('download-link').click()",
    });
    const download = await waitFor(session, 'the download', async () => {
      const listed = await ok(session, 'copilot_downloads');
      return listed.find((item) => item.name === 'report.csv' && item.state === 'complete');
    });
    assert.equal(download.mime, 'text/csv');
    assert.equal(download.size, 8);

    const images = JSON.parse(await ok(session, 'copilot_answer_images'));
    const image = images.items.find((item) => item.kind === 'image');
    assert.ok(image, JSON.stringify(images));
    const captured = await ok(session, 'copilot_capture_image', {
      id: image.id,
    });
    assert.equal(captured.state, 'complete', captured.note);
    assert.equal(captured.mime, 'image/png');

    const incident = JSON.parse(
      await ok(session, 'copilot_capture_incident', {
        label: 'e2e run',
        note: 'what I saw',
      }),
    );
    assert.ok(incident.wrote.includes('what-happened.txt'));
    assert.ok(incident.wrote.includes('diagnostics.txt'));
    const report = JSON.parse(await ok(session, 'copilot_diagnostics'));
    assert.equal(report.selectors.length, 32);
    assert.equal(report.model, 'Claude');
    assert.equal(report.response.state, 'ok');
    assert.ok(!JSON.stringify(report).includes('hello there'), 'the report holds no conversation');

    // Parked off-screen the pane stays alive and answers.
    assert.equal(
      await ok(session, 'copilot_set_bounds', {
        bounds: [-20000, 0, 900, 700],
      }),
      null,
    );
    assert.equal(await ok(session, 'copilot_answer_count'), 1);

    assert.deepEqual(await ok(session, 'copilot_close'), {
      open: false,
      url: copilot.standIn.url,
    });
    assert.deepEqual(await ok(session, 'copilot_state'), {
      open: false,
      url: copilot.standIn.url,
    });
    const closed = await invoke(session, 'copilot_answer_count');
    assert.deepEqual(closed, {
      ok: false,
      value: 'the Copilot pane is not open',
    });
    // The downloads outlive the pane that made them.
    await ok(session, 'copilot_open', {
      bounds: { x: 0, y: 0, width: 900, height: 700 },
    });
    const again = await ok(session, 'copilot_downloads');
    assert.ok(again.some((item) => item.name === 'report.csv' && item.state === 'complete'));
    await ok(session, 'copilot_close');
  } finally {
    await session.quit().catch(() => {});
  }
});
