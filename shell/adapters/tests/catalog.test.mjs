import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fakeState, runCatalog } from './harness.mjs';

const events = (lines) => lines.map((l) => l.event);

test('lists the version and the models with their efforts', async () => {
  const dir = fakeState();
  const { code, lines } = await runCatalog(dir);
  assert.equal(code, 0);
  assert.deepEqual(events(lines), ['version', 'models']);
  assert.equal(lines[0].version, '2.1.0');
  const models = lines[1];
  assert.equal(models.version, '2.1.0');
  assert.deepEqual(models.account, { email: 'ann@example.test' });
  assert.deepEqual(models.models, [
    {
      value: 'default',
      resolvedModel: 'claude-opus-9',
      displayName: 'Default',
      description: 'Opus',
      supportsEffort: true,
      efforts: ['low', 'high'],
    },
    {
      value: 'claude-sonnet-9',
      resolvedModel: 'claude-sonnet-9',
      displayName: 'Sonnet 9',
      description: 'Fast',
      supportsEffort: false,
      efforts: [],
    },
    {
      value: 'haiku',
      resolvedModel: '',
      displayName: 'Haiku',
      description: 'Small',
      supportsEffort: false,
      efforts: [],
    },
  ]);
  const started = readFileSync(join(dir, 'argv.jsonl'), 'utf8').trim().split('\n').map(JSON.parse);
  assert.deepEqual(started[1].args, [
    '-p',
    '--input-format',
    'stream-json',
    '--output-format',
    'stream-json',
    '--verbose',
  ]);
});

test('update outcomes', async (t) => {
  const cases = [
    { mode: 'updated', status: 'updated', to: '2.2.0', version: '2.2.0' },
    { mode: 'current', status: 'current', to: '2.1.0', version: '2.1.0' },
    {
      mode: 'failed',
      status: 'failed',
      to: '2.1.0',
      version: '2.1.0',
      reason: 'network is unreachable',
    },
  ];
  for (const c of cases) {
    await t.test(c.mode, async () => {
      const { lines } = await runCatalog(fakeState({ update: c.mode }), {
        update: true,
      });
      assert.deepEqual(lines[1], { event: 'updating', from: '2.1.0' });
      assert.deepEqual(
        lines.find((l) => l.event === 'progress'),
        { event: 'progress', line: 'Checking for updates...' },
      );
      const update = lines.find((l) => l.event === 'update');
      const expected = {
        event: 'update',
        status: c.status,
        from: '2.1.0',
        to: c.to,
      };
      if (c.reason) expected.reason = c.reason;
      assert.deepEqual(update, expected);
      assert.equal(lines.at(-1).event, 'models');
      assert.equal(lines.at(-1).version, c.version);
    });
  }
});

test('claude missing gives one catalog error', async () => {
  const { code, lines } = await runCatalog(fakeState(), {
    path: '/nonexistent-folder',
  });
  assert.equal(code, 0);
  assert.equal(lines.length, 1);
  assert.equal(lines[0].event, 'error');
  assert.equal(lines[0].stage, 'catalog');
  assert.match(lines[0].message, /not found on PATH/);
});

test('a refused initialize is reported as an error', async () => {
  const { lines } = await runCatalog(fakeState({ init: 'error' }));
  assert.deepEqual(lines.at(-1), {
    event: 'error',
    stage: 'catalog',
    message: 'not logged in',
  });
});

test('each step has its own limit, and an update that cannot start is a failed one', async (t) => {
  // One step at a time is cut short; the others keep room for a loaded machine.
  const roomy = { versionMs: 20000, updateMs: 20000, listMs: 20000 };
  // A claude that answers its version and is gone before `claude update` can start.
  const vanishing = mkdtempSync(join(tmpdir(), 'vanishing-claude-'));
  writeFileSync(join(vanishing, 'claude'), '#!/bin/sh\necho "2.1.0 (Claude Code)"\n/bin/rm -f "$0"\n');
  chmodSync(join(vanishing, 'claude'), 0o755);
  const cases = [
    {
      name: 'update hangs',
      files: { update: 'hang' },
      limits: { updateMs: 300 },
      update: { status: 'failed', from: '2.1.0', to: '2.1.0', reason: 'timed out' },
      last: 'models',
    },
    {
      name: 'listing hangs',
      files: { init: 'hang' },
      limits: { listMs: 300 },
      last: {
        event: 'error',
        stage: 'catalog',
        message: 'Claude Code did not list its models within a minute',
      },
    },
    {
      name: 'update cannot start',
      path: vanishing,
      update: { status: 'failed', from: '2.1.0', to: '2.1.0', reason: 'spawn claude ENOENT' },
      last: {
        event: 'error',
        stage: 'catalog',
        message: 'claude could not be started (spawn claude ENOENT)',
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { code, lines } = await runCatalog(fakeState(c.files), {
        update: Boolean(c.update),
        path: c.path,
        limits: { ...roomy, ...c.limits },
      });
      assert.equal(code, 0);
      assert.deepEqual(lines[0], { event: 'version', version: '2.1.0' });
      if (c.update) {
        assert.deepEqual(
          lines.find((l) => l.event === 'update'),
          { event: 'update', ...c.update },
        );
      }
      if (typeof c.last === 'string') assert.equal(lines.at(-1).event, c.last);
      else assert.deepEqual(lines.at(-1), c.last);
    });
  }
});
