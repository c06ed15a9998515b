import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { compactWindow } from '../claude-wire.mjs';
import { Agent, fakeState } from './harness.mjs';

const starts = (dir) =>
  readFileSync(join(dir, 'argv.jsonl'), 'utf8').trim().split('\n').map(JSON.parse);
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

test('initialize, a streamed answer with usage, and the session flags', async () => {
  const dir = fakeState();
  const agent = new Agent(dir);
  const init = await agent.initialize();
  assert.deepEqual(init.result, {
    protocolVersion: 1,
    agent: { name: 'Claude Code', version: '0.1.0', vendor: 'Anthropic' },
    capabilities: {
      prompt: true,
      cancel: true,
      thoughts: true,
      resume: true,
      plan: false,
    },
    auth: { state: 'ok' },
    models: [],
  });
  const answer = await agent.prompt('hello', {
    model: 'opus',
    effort: 'high',
    contextCap: 150000,
    context: { activeFile: 'a.ts', dirtyFiles: ['b.ts'] },
  });
  assert.deepEqual(answer.result, {
    stopReason: 'end_turn',
    conversationId: 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee',
  });
  const updates = agent.updates();
  const text = updates
    .filter((u) => u.type === 'agent_message_delta')
    .map((u) => u.text)
    .join('');
  // Deltas came, so the whole block is not sent again.
  assert.equal(
    text,
    'Echo: hello\n\n<editor-context>\nActive file: a.ts\nUnsaved: b.ts\n</editor-context>',
  );
  assert.deepEqual(
    updates.find((u) => u.type === 'usage'),
    {
      type: 'usage',
      model: 'claude-fake-1',
      inputTokens: 10,
      outputTokens: 5,
      cacheReadTokens: 2,
      cacheWriteTokens: 1,
      costUsd: 0.25,
      compacted: false,
    },
  );
  const [first] = starts(dir);
  const args = first.args;
  const flag = (name) => args[args.indexOf(name) + 1];
  assert.equal(flag('--session-id'), 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee');
  assert.equal(flag('--model'), 'opus');
  assert.equal(flag('--effort'), 'high');
  assert.deepEqual(JSON.parse(flag('--settings')), {
    disableAllHooks: true,
    autoCompactWindow: 150000,
  });
  // Nothing in the opened folder configures Claude Code: no project or local settings, no MCP
  // server of its own, and the asking permission mode whatever a settings file says.
  assert.equal(flag('--setting-sources'), 'user');
  assert.ok(args.includes('--strict-mcp-config'));
  assert.equal(flag('--permission-mode'), 'default');
  assert.equal(flag('--permission-prompt-tool'), 'stdio');
  assert.deepEqual(JSON.parse(flag('--mcp-config')), {
    mcpServers: { workspace: { type: 'sdk', name: 'workspace' } },
  });
  const disallowed = flag('--disallowedTools').split(',');
  for (const tool of [
    'Bash',
    'Monitor',
    'Read',
    'Write',
    'Edit',
    'Glob',
    'Grep',
    'WebFetch',
    'Task',
    'EnterWorktree',
    'CronCreate',
    'RemoteTrigger',
    'ReadMcpResourceTool',
  ]) {
    assert.ok(disallowed.includes(tool), `${tool} is disallowed`);
  }
  assert.match(
    flag('--append-system-prompt'),
    /^You are a coding agent embedded in the Scrivlet IDE\./,
  );
  assert.ok(args.includes('--include-partial-messages'));
  assert.equal(first.cwd, process.cwd());

  // A second prompt with the same settings reuses the session; a new model restarts it resumed.
  await agent.prompt('again', { model: 'opus', effort: 'high', contextCap: 150000 });
  assert.equal(starts(dir).length, 1);
  await agent.prompt('again', { model: 'sonnet' });
  const second = starts(dir)[1].args;
  assert.equal(second[second.indexOf('--resume') + 1], 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee');
  assert.ok(!second.includes('--effort'));
  assert.deepEqual(
    JSON.parse(second[second.indexOf('--settings') + 1]),
    { disableAllHooks: true },
    "no session size keeps Claude Code's own window, hooks stay off",
  );
  assert.equal(second[second.indexOf('--setting-sources') + 1], 'user');
  assert.deepEqual((await agent.request('no/such')).error.code, -32601);
  assert.deepEqual((await agent.request('shutdown')).result, {});
  assert.equal(await agent.exited, 0);
});

test('a host tool round trip, and a refused path comes back as the tool error', async (t) => {
  for (const c of [
    {
      name: 'allowed',
      answer: { result: { text: 'hi there' } },
      expect: '12 tools; ok: {"text":"hi there"}',
      status: 'done',
    },
    {
      name: 'refused',
      answer: {
        error: {
          code: -32001,
          message: 'path is outside the workspace',
          data: { hint: 'open the folder first' },
        },
      },
      expect: '12 tools; error: path is outside the workspace (open the folder first)',
      status: 'error',
    },
  ]) {
    await t.test(c.name, async () => {
      const seen = [];
      const agent = new Agent(fakeState(), {
        hostTool: (method, params) => (seen.push([method, params]), c.answer),
      });
      await agent.initialize();
      const answer = await agent.prompt('read ../secret.txt');
      assert.equal(answer.result.stopReason, 'end_turn');
      assert.deepEqual(seen, [['fs/read', { path: '../secret.txt', maxBytes: 40000 }]]);
      const host = agent.messages.find((m) => m.method === 'fs/read');
      assert.equal(host.id, 1);
      const updates = agent.updates();
      const call = updates.find((u) => u.type === 'tool_call');
      assert.equal(call.title, 'Read ../secret.txt');
      assert.equal(call.kind, 'read');
      assert.deepEqual(call.detail, {
        input: { path: '../secret.txt' },
        tool: 'read_file',
      });
      const done = updates.find((u) => u.type === 'tool_call_update');
      assert.equal(done.status, c.status);
      assert.equal(
        updates
          .filter((u) => u.type === 'agent_message_delta')
          .map((u) => u.text)
          .join(''),
        c.expect,
      );
      agent.child.stdin.end();
      assert.equal(await agent.exited, 0);
    });
  }
});

test("Claude Code's own tools are denied", async () => {
  const agent = new Agent(fakeState());
  await agent.initialize();
  await agent.prompt('bash');
  const text = agent
    .updates()
    .filter((u) => u.type === 'agent_message_delta')
    .map((u) => u.text)
    .join('');
  assert.equal(text, 'deny: Bash is not available here: use the workspace tools.');
  agent.child.stdin.end();
  await agent.exited;
});

test('a message of two streamed blocks is sent once, and a last line before the end is read', async () => {
  const agent = new Agent(fakeState());
  await agent.initialize();
  const answer = await agent.prompt('blocks');
  assert.equal(answer.result.stopReason, 'end_turn');
  const sent = (type) =>
    agent
      .updates()
      .filter((u) => u.type === type)
      .map((u) => u.text)
      .join('');
  assert.equal(sent('agent_thought_delta'), 'pondering');
  assert.equal(sent('agent_message_delta'), 'two blocks');

  // The result is the last line Claude Code wrote before it ended: the turn still ends well.
  const last = await agent.prompt('last');
  assert.equal(last.result.stopReason, 'end_turn', JSON.stringify(last));
  agent.child.stdin.end();
  await agent.exited;
});

test('a failed turn answers its error', async () => {
  const agent = new Agent(fakeState());
  await agent.initialize();
  assert.deepEqual((await agent.prompt('fail')).result, {
    stopReason: 'error',
    error: 'API Error: overloaded',
  });
  agent.child.stdin.end();
  await agent.exited;
});

test('cancel interrupts the turn, and what the turn still sends never reaches the next prompt', async (t) => {
  // The desktop's cancel and shutdown ids are the two largest unsigned 64-bit numbers: they come
  // back digit for digit.
  const CANCEL_ID = '18446744073709551615';
  const SHUTDOWN_ID = '18446744073709551614';
  for (const mode of ['confirmed', 'silent', 'late']) {
    await t.test(mode, async () => {
      const agent = new Agent(fakeState(mode === 'confirmed' ? {} : { interrupt: mode }));
      await agent.initialize();
      const answer = agent.prompt('hang');
      await new Promise((r) => setTimeout(r, 500));
      agent.writeLine(
        `{"jsonrpc":"2.0","id":${CANCEL_ID},"method":"session/cancel","params":{"sessionId":"x"}}`,
      );
      assert.deepEqual((await answer).result, { stopReason: 'cancelled' });
      assert.ok(agent.lines.includes(`{"jsonrpc":"2.0","id":${CANCEL_ID},"result":{}}`));
      const before = agent.updates().length;
      const next = await agent.prompt('hello', { workspace: false });
      assert.deepEqual(next.result, {
        stopReason: 'end_turn',
        conversationId: 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee',
      });
      const after = agent.updates().slice(before);
      assert.equal(
        after
          .filter((u) => u.type === 'agent_message_delta')
          .map((u) => u.text)
          .join(''),
        'Echo: hello',
      );
      assert.equal(after.filter((u) => u.type === 'usage').length, 1);
      agent.writeLine(`{"jsonrpc":"2.0","id":${SHUTDOWN_ID},"method":"shutdown"}`);
      assert.equal(await agent.exited, 0);
      assert.ok(agent.lines.includes(`{"jsonrpc":"2.0","id":${SHUTDOWN_ID},"result":{}}`));
    });
  }
});

test('resume at initialize starts claude with --resume, and no child outlives the bridge', async () => {
  const dir = fakeState();
  const agent = new Agent(dir);
  await agent.initialize({ resume: true });
  await agent.prompt('spawn');
  const args = starts(dir)[0].args;
  assert.equal(args[args.indexOf('--resume') + 1], 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee');
  assert.ok(!args.includes('--session-id'));
  const pid = Number(readFileSync(join(dir, 'pids'), 'utf8').trim());
  assert.ok(alive(pid));
  agent.child.stdin.end();
  assert.equal(await agent.exited, 0);
  for (let i = 0; i < 50 && alive(pid); i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(!alive(pid), 'the child claude started is gone');
  assert.ok(existsSync(join(dir, 'pids')));
});

test('the session size becomes Claude Code\'s auto-compact window, never below its floor', () => {
  for (const [cap, window] of [
    [undefined, 0],
    [0, 0],
    [-5, 0],
    [1.5, 0],
    ['150000', 0],
    [50000, 100000],
    [150000, 150000],
    [400000, 400000],
  ]) {
    assert.equal(compactWindow(cap), window, `contextCap ${cap}`);
  }
});
