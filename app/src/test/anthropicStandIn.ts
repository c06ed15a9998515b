// A stand-in for the Anthropic Messages API on 127.0.0.1: it answers scripted messages as the
// event stream the client library reads, lists models, records every request, answers CORS
// preflights from the page's origin, and marks errors as not to be retried.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export type ScriptedBlock =
  | { type: 'text'; text: string }
  | { type: 'thinking'; thinking: string }
  | { type: 'tool_use'; id: string; name: string; input: Record<string, unknown> };

export type Scripted =
  | { blocks: ScriptedBlock[]; stop_reason?: string; usage?: Record<string, number> }
  | { status: number; errorType: string; message: string };

export interface StandIn {
  url: string;
  requests: { path: string; body: Record<string, unknown> }[];
  script: Scripted[];
  models: { id: string; created_at: string }[];
  close(): Promise<void>;
}

const ORIGIN = 'qor://localhost';

function cors(res: ServerResponse): void {
  res.setHeader('access-control-allow-origin', ORIGIN);
  res.setHeader('access-control-allow-headers', '*');
  res.setHeader('access-control-allow-methods', 'GET, POST, OPTIONS');
}

function sse(res: ServerResponse, event: string, data: unknown): void {
  res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
}

function streamMessage(
  res: ServerResponse,
  m: Extract<Scripted, { blocks: unknown }>,
  n: number,
): void {
  res.writeHead(200, { 'content-type': 'text/event-stream' });
  const usage = { input_tokens: 10, output_tokens: 0, ...(m.usage ?? {}) };
  sse(res, 'message_start', {
    type: 'message_start',
    message: {
      id: `msg_${n}`,
      type: 'message',
      role: 'assistant',
      model: 'stand-in',
      content: [],
      stop_reason: null,
      stop_sequence: null,
      usage,
    },
  });
  m.blocks.forEach((b, index) => {
    if (b.type === 'text') {
      sse(res, 'content_block_start', {
        type: 'content_block_start',
        index,
        content_block: { type: 'text', text: '' },
      });
      sse(res, 'content_block_delta', {
        type: 'content_block_delta',
        index,
        delta: { type: 'text_delta', text: b.text },
      });
    } else if (b.type === 'thinking') {
      sse(res, 'content_block_start', {
        type: 'content_block_start',
        index,
        content_block: { type: 'thinking', thinking: '', signature: '' },
      });
      sse(res, 'content_block_delta', {
        type: 'content_block_delta',
        index,
        delta: { type: 'thinking_delta', thinking: b.thinking },
      });
      sse(res, 'content_block_delta', {
        type: 'content_block_delta',
        index,
        delta: { type: 'signature_delta', signature: 'sig' },
      });
    } else {
      sse(res, 'content_block_start', {
        type: 'content_block_start',
        index,
        content_block: { type: 'tool_use', id: b.id, name: b.name, input: {} },
      });
      sse(res, 'content_block_delta', {
        type: 'content_block_delta',
        index,
        delta: { type: 'input_json_delta', partial_json: JSON.stringify(b.input) },
      });
    }
    sse(res, 'content_block_stop', { type: 'content_block_stop', index });
  });
  const stop =
    m.stop_reason ?? (m.blocks.some((b) => b.type === 'tool_use') ? 'tool_use' : 'end_turn');
  sse(res, 'message_delta', {
    type: 'message_delta',
    delta: { stop_reason: stop, stop_sequence: null },
    usage: { output_tokens: 5 },
  });
  sse(res, 'message_stop', { type: 'message_stop' });
  res.end();
}

async function body(req: IncomingMessage): Promise<Record<string, unknown>> {
  let text = '';
  for await (const chunk of req) text += chunk;
  return text ? (JSON.parse(text) as Record<string, unknown>) : {};
}

export async function startAnthropicStandIn(): Promise<StandIn> {
  const standIn: Omit<StandIn, 'url' | 'close'> = { requests: [], script: [], models: [] };
  let served = 0;
  const server: Server = createServer((req, res) => {
    cors(res);
    if (req.method === 'OPTIONS') {
      res.writeHead(204);
      res.end();
      return;
    }
    void body(req).then((b) => {
      const path = (req.url ?? '').split('?')[0];
      standIn.requests.push({ path, body: b });
      if (req.method === 'GET' && path === '/v1/models') {
        res.writeHead(200, { 'content-type': 'application/json' });
        const data = standIn.models.map((m) => ({ type: 'model', display_name: m.id, ...m }));
        res.end(
          JSON.stringify({ data, has_more: false, first_id: data[0]?.id ?? null, last_id: null }),
        );
        return;
      }
      const next = standIn.script.shift() ?? { blocks: [{ type: 'text', text: 'ok' }] };
      served += 1;
      if ('status' in next) {
        res.writeHead(next.status, {
          'content-type': 'application/json',
          'x-should-retry': 'false',
        });
        res.end(
          JSON.stringify({ type: 'error', error: { type: next.errorType, message: next.message } }),
        );
        return;
      }
      streamMessage(res, next, served);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    ...standIn,
    get requests() {
      return standIn.requests;
    },
    get script() {
      return standIn.script;
    },
    set script(s) {
      standIn.script = s;
    },
    get models() {
      return standIn.models;
    },
    set models(m) {
      standIn.models = m;
    },
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
