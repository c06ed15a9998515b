import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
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
