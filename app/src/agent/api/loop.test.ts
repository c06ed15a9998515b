import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startAnthropicStandIn, type StandIn } from '../../test/anthropicStandIn';
import { sdkClient } from './client';
import { apiHistory, MAX_ROUNDS, NO_KEY, runApiPrompt, setApiHistory, type Obj } from './loop';
import { pickAlias } from './models';

let api: StandIn;
beforeAll(async () => {
  api = await startAnthropicStandIn();
});
afterAll(() => api.close());

let updates: Obj[];
let toolCalls: { method: string; params: Obj }[];
let session = 0;
let id = '';
beforeEach(() => {
  api.requests.length = 0;
  api.script = [];
  api.models = [];
  updates = [];
  toolCalls = [];
  id = `s${++session}`;
});

function run(
  prompt: string,
  options: Obj = {},
  toolAnswer: (method: string) => unknown = () => ({ ok: true }),
) {
  return runApiPrompt(
    id,
    prompt,
    { activeFile: 'src/a.ts', openFiles: ['src/a.ts', 'b.ts'], dirtyFiles: [] },
    (u) => updates.push(u),
    options,
    {
      key: ' sk-test ',
      client: (key) => sdkClient(key, api.url),
      toolCall: async (_id, method, params) => {
        toolCalls.push({ method, params });
        return toolAnswer(method);
      },
      guardrails: { containWorkspace: true, refuseSecrets: true },
    },
  );
}

const messageRequests = () =>
  api.requests.filter((r) => r.path === '/v1/messages').map((r) => r.body);

describe('the direct API agent', () => {
  it('sends the request shape and streams the answer', async () => {
    api.script = [
      {
        blocks: [
          { type: 'thinking', thinking: 'hm' },
          { type: 'text', text: 'Hello' },
        ],
      },
    ];
    expect(await run('hi', { model: 'claude-x-1', effort: 'xhigh' })).toEqual({
      stopReason: 'end_turn',
    });
    const [req] = messageRequests();
    expect(req).toMatchObject({
      model: 'claude-x-1',
      max_tokens: 32000,
      cache_control: { type: 'ephemeral' },
      thinking: { type: 'adaptive', display: 'summarized' },
      output_config: { effort: 'high' },
    });
    const tools = req.tools as Obj[];
    expect(tools.map((t) => t.name)).toHaveLength(12);
    expect((tools[0].input_schema as Obj).additionalProperties).toBe(false);
    expect(String(req.system)).toContain('You are a coding agent embedded in the Scrivlet');
    const user = (req.messages as Obj[])[0];
    expect(user.content).toBe(
      'hi\n\n<editor-context>\nActive file: src/a.ts\nAlso open: b.ts\n</editor-context>',
    );
    expect(updates.map((u) => u.type)).toEqual([
      'usage',
      'agent_thought_delta',
      'agent_message_delta',
      'usage',
    ]);
    expect(updates[3]).toMatchObject({ inputTokens: 10, outputTokens: 5 });
  });

  it('runs a tool round, answers an unknown tool with an error and goes on', async () => {
    api.script = [
      {
        blocks: [
          { type: 'tool_use', id: 'tu1', name: 'read_file', input: { path: 'a.ts' } },
          { type: 'tool_use', id: 'tu2', name: 'teleport', input: {} },
        ],
      },
      { blocks: [{ type: 'text', text: 'Read it.' }] },
    ];
    expect((await run('read a.ts')).stopReason).toBe('end_turn');
    expect(toolCalls).toEqual([{ method: 'fs/read', params: { path: 'a.ts', maxBytes: 40000 } }]);
    const results = (messageRequests()[1].messages as Obj[])[2].content as Obj[];
    expect(results[0]).toMatchObject({ tool_use_id: 'tu1', content: '{"ok":true}' });
    expect(results[1]).toMatchObject({
      tool_use_id: 'tu2',
      content: 'Error: no such tool teleport',
      is_error: true,
    });
    expect(updates.find((u) => u.type === 'tool_call')).toMatchObject({
      title: 'Read a.ts',
      kind: 'read',
    });
  });

  it('passes a tool failure to the model with its hint', async () => {
    api.script = [
      { blocks: [{ type: 'tool_use', id: 't', name: 'run_command', input: { command: 'ls' } }] },
      { blocks: [{ type: 'text', text: 'ok' }] },
    ];
    await run('ls', {}, () => {
      throw JSON.stringify({ message: 'refused', data: { hint: 'ask first' } });
    });
    const results = (messageRequests()[1].messages as Obj[])[2].content as Obj[];
    expect(results[0]).toMatchObject({ content: 'Error: refused (ask first)', is_error: true });
  });

  it('never sends a 33rd round', async () => {
    api.script = Array.from({ length: MAX_ROUNDS + 2 }, (_, i) => ({
      blocks: [{ type: 'tool_use' as const, id: `t${i}`, name: 'get_editor_state', input: {} }],
    }));
    expect((await run('loop')).stopReason).toBe('max_turns');
    expect(messageRequests()).toHaveLength(MAX_ROUNDS);
  });

  it('ends an answer cut at the length limit as such', async () => {
    api.script = [{ blocks: [{ type: 'text', text: 'par' }], stop_reason: 'max_tokens' }];
    expect((await run('long')).stopReason).toBe('max_tokens');
  });

  it('resolves an alias to the newest listed model of its family', async () => {
    api.models = [
      { id: 'claude-opus-4', created_at: '2025-01-01T00:00:00Z' },
      { id: 'claude-opus-5', created_at: '2026-01-01T00:00:00Z' },
      { id: 'claude-sonnet-9', created_at: '2026-06-01T00:00:00Z' },
    ];
    await run('hi', { model: 'opus' });
    expect(messageRequests()[0].model).toBe('claude-opus-5');
    expect(pickAlias('haiku', api.models)).toBe('claude-sonnet-5');
  });

  it.each([
    [
      401,
      'authentication_error',
      'bad key',
      'Anthropic rejected the API key. Check it in Settings -> Providers & Keys.',
    ],
    [
      429,
      'rate_limit_error',
      'slow down',
      'Rate limited by the Anthropic API — try again shortly.',
    ],
    [
      400,
      'invalid_request_error',
      'max_tokens too large',
      'Anthropic API error 400: max_tokens too large',
    ],
  ])('reports a %i as one sentence', async (status, errorType, message, text) => {
    api.script = [{ status, errorType, message }];
    await expect(run('hi', { model: 'm' })).rejects.toThrow(text);
  });

  it('talks without tools, and keeps a tool history valid with tool_choice none', async () => {
    setApiHistory(id, [
      { role: 'user', content: 'read' },
      {
        role: 'assistant',
        content: [{ type: 'tool_use', id: 'x', name: 'read_file', input: { path: 'a' } }],
      },
      { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'x', content: '{}' }] },
      { role: 'assistant', content: [{ type: 'text', text: 'done' }] },
    ]);
    api.script = [
      { blocks: [{ type: 'tool_use', id: 'y', name: 'read_file', input: { path: 'a' } }] },
      { blocks: [{ type: 'text', text: 'fine' }] },
    ];
    await run('just chat', { model: 'm', workspace: false });
    const [first, second] = messageRequests();
    expect(first.tool_choice).toEqual({ type: 'none' });
    expect(String(first.system)).toContain('marked Just talk');
    expect((first.messages as Obj[])[4].content).toBe('just chat');
    expect(toolCalls).toEqual([]);
    expect(((second.messages as Obj[])[6].content as Obj[])[0]).toMatchObject({
      content: 'Error: this is a Just-talk conversation; no workspace tools are available.',
    });
    expect(apiHistory(id)).toHaveLength(8);
  });

  it('needs a key', async () => {
    await expect(
      runApiPrompt(
        id,
        'x',
        null,
        () => undefined,
        {},
        {
          key: ' ',
          client: () => Promise.reject(new Error('unused')),
          toolCall: async () => null,
          guardrails: { containWorkspace: true, refuseSecrets: true },
        },
      ),
    ).rejects.toThrow(NO_KEY);
  });
});
