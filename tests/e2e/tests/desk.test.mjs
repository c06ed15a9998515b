import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { invoke, openWindow, startDriver, waitFor, waitForExit } from '../harness.mjs';

// Two drivers on one home: the two windows share one application-data folder, so one desk.
let driver;
let secondDriver;
before(async () => {
  driver = await startDriver();
  secondDriver = await startDriver(driver.home);
});
after(() => {
  driver?.stop();
  secondDriver?.stop();
});

async function deskList(session) {
  const answer = await invoke(session, 'desk_windows');
  return answer.ok ? answer.value : null;
}

test('two windows share one desk: hand-over, settings and the host leaving', async () => {
  const first = await openWindow(driver, 'desk-first');
  const second = await openWindow(secondDriver, 'desk-second');
  try {
    const joined = await waitFor(second.session, 'the second window to join the desk', async () => {
      const list = await deskList(second.session);
      return list && list.windows.length === 2 ? list : false;
    });
    const firstLabel = joined.host;
    const secondLabel = joined.me;
    assert.notEqual(firstLabel, secondLabel);

    // A conversation handed from the first window appears in the second one's panel.
    const title = `Handed over ${Date.now()}`;
    const record = { v: 1, id: `moved-${Date.now()}`, agentId: 'claude-cli', title, turns: [] };
    const handoff = await invoke(first.session, 'desk_handoff', { window: secondLabel, record });
    assert.deepEqual(handoff, { ok: true, value: null });
    await waitFor(second.session, 'the handed-over conversation in the panel', () =>
      second.session.executeScript('return document.body.innerText.includes(arguments[0])', title),
    );

    // A settings change in the first window reaches the second.
    const current = await invoke(first.session, 'settings_get');
    assert.equal(current.ok, true);
    const settings = typeof current.value === 'string' ? JSON.parse(current.value) : current.value;
    const changed = { ...settings, agentFirst: !settings.agentFirst };
    assert.deepEqual(await invoke(first.session, 'settings_set', { settings: changed }), {
      ok: true,
      value: null,
    });
    await waitFor(second.session, 'the changed setting in the second window', async () => {
      const seen = await invoke(second.session, 'settings_get');
      const value = typeof seen.value === 'string' ? JSON.parse(seen.value) : seen.value;
      return value.agentFirst === changed.agentFirst;
    });

    // The host leaves; the second window takes the desk over.
    // The page's last command closes the window; the process then ends.
    await invoke(first.session, 'window_force_close').catch(() => {});
    assert.equal(await waitForExit(first.exitFile, 20000), 0);
    await waitFor(
      second.session,
      'the second window to become the host',
      async () => {
        const list = await deskList(second.session);
        return list && list.host === secondLabel && list.windows.length === 1;
      },
      30000,
      async () =>
        `desk_windows answers ${JSON.stringify(await invoke(second.session, 'desk_windows'))}; ` +
        `the first window ended with ${await waitForExit(first.exitFile, 10)}`,
    );
  } finally {
    await first.session.quit().catch(() => {});
    await second.session.quit().catch(() => {});
  }
});
