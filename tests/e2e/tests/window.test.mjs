import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { invoke, openWindow, startDriver, waitForExit } from '../harness.mjs';

let driver;
before(async () => {
  driver = await startDriver();
});
after(() => driver?.stop());

test('a window that cannot start fails at once with its exit code and what it wrote', async () => {
  const broken = await startDriver(undefined, { DISPLAY: ':4242', WAYLAND_DISPLAY: '' });
  try {
    await assert.rejects(openWindow(broken, 'no-display'), (error) => {
      assert.match(error.message, /the window "no-display" ended at start with exit code 101/);
      assert.match(error.message, /cannot open the display/);
      return true;
    });
  } finally {
    broken.stop();
  }
});

test('the window opens titled Scrivlet and shows the page from qor://localhost', async () => {
  const { session } = await openWindow(driver, 'title');
  try {
    assert.deepEqual(await invoke(session, 'plugin:window|title', { label: 'main' }), {
      ok: true,
      value: 'Scrivlet',
    });
    assert.match(await session.getCurrentUrl(), /^qor:\/\/localhost\//);
    assert.equal(await session.executeScript('return !!document.getElementById("root")'), true);
  } finally {
    await session.quit().catch(() => {});
  }
});

test('startup_complete answers N and the page receives "ready in N ms"', async () => {
  const { session } = await openWindow(driver, 'ready');
  try {
    const outcome = await session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const seen = [];
      window.__QOR__.listen('qor:log', (record) => seen.push(record));
      window.__QOR__.invoke('startup_complete', {}).then((ms) => {
        const wanted = 'ready in ' + ms + ' ms (process start to first paint)';
        const look = () => {
          const record = seen.find((r) => r.message === wanted);
          if (record) done({ ms, record });
          else setTimeout(look, 20);
        };
        look();
      }, (error) => done({ error }));`);
    assert.equal(outcome.error, undefined);
    assert.ok(Number.isInteger(outcome.ms) && outcome.ms >= 0);
    assert.equal(outcome.record.category, 'startup');
    assert.equal(outcome.record.level, 'info');
    assert.ok(outcome.record.ts > 1_600_000_000_000);
  } finally {
    await session.quit().catch(() => {});
  }
});

test('an unknown command and a refused plugin command are answered with their texts', async () => {
  const { session } = await openWindow(driver, 'unknown');
  try {
    assert.deepEqual(await invoke(session, 'no_such_command'), {
      ok: false,
      value: 'Command no_such_command not found',
    });
    assert.deepEqual(await invoke(session, 'plugin:window|set_title', { title: 'x' }), {
      ok: false,
      value: 'Command plugin:window|set_title not allowed by ACL',
    });
    assert.deepEqual(await invoke(session, 'window_set_title', {}), {
      ok: false,
      value:
        'invalid args `title` for command `window_set_title`: command window_set_title missing required key title',
    });
  } finally {
    await session.quit().catch(() => {});
  }
});

test('the main view does not navigate away from its own page', async () => {
  const { session } = await openWindow(driver, 'navigate');
  try {
    await session.executeScript('location.href = "file:///etc/hostname";');
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await session.getCurrentUrl(), /^qor:\/\/localhost\//);
    assert.equal(await session.executeScript('return !!window.__QOR__'), true);
  } finally {
    await session.quit().catch(() => {});
  }
});

test('a close request the page never answers ends the process with exit code 0', async () => {
  const { session, exitFile } = await openWindow(driver, 'close');
  // Ask to close and keep the page busy in the same task, so it cannot acknowledge: the 4-second
  // timer closes the window without it.
  await session.executeScript(`
    setTimeout(() => {
      window.__QOR__.invoke('plugin:window|close', { label: 'main' });
      const end = Date.now() + 8000;
      while (Date.now() < end) {}
    }, 0);`).catch(() => {}); // the driver may lose the page while it is busy or gone
  assert.equal(await waitForExit(exitFile, 20000), 0);
  await session.quit().catch(() => {});
});
