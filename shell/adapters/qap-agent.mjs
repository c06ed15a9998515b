// The bridge as an agent of the desktop: QAP (JSON-RPC lines) on standard input and output, one
// long-lived Claude Code session behind it, and every file, search and command of Claude Code's
// going through the desktop's host tools, served to it as the MCP server "workspace".

import { createInterface } from 'node:readline';
import * as wire from './claude-wire.mjs';
import { decode, encode } from './qap-line.mjs';
import {
  codingPrompt,
  editorContextBlock,
  hostErrorText,
  hostRequest,
  hostTools,
  toolStep,
} from './host-tools.mjs';

const BRIDGE_VERSION = '0.1.0';
export const CANCEL_GRACE_MS = 2000;
const RESULT_SHOWN_CHARS = 12000;

export function runAgent({
  input = process.stdin,
  output = process.stdout,
  exit = process.exit,
} = {}) {
  const write = (message) => output.write(encode(message) + '\n');
  const respond = (id, result) => write({ id, result });
  const fail = (id, code, message) => write({ id, error: { code, message } });

  let sessionId = '';
  let root = process.cwd();
  let resumeAtStart = false;
  let claude = null; // {io, key, owed}: owed counts the results cancelled turns still owe
  let conversationId = '';
  let turn = null; // the running prompt
  let nextHostId = 1;
  let nextControlId = 1;
  const hostPending = new Map();
  const controlPending = new Map();
  let lastModel = '';

  const update = (u) => write({ method: 'session/update', params: { sessionId, update: u } });

  function endClaude() {
    claude?.io.end();
    claude = null;
  }

  function finishTurn(result) {
    if (!turn) return;
    const t = turn;
    turn = null;
    clearTimeout(t.cancelTimer);
    respond(t.id, result);
  }

  function control(request) {
    const id = `bridge-${nextControlId++}`;
    claude?.io.send(wire.controlRequest(id, request));
    return new Promise((resolve) => controlPending.set(id, resolve));
  }

  function hostCall(method, params) {
    const id = nextHostId++;
    write({ id, method, params });
    return new Promise((resolve) => hostPending.set(id, resolve));
  }

  async function callTool(name, input) {
    const request = hostRequest(name, input);
    const callId = `tool-${nextHostId}`;
    const { title, kind } = toolStep(name, input);
    update({
      type: 'tool_call',
      id: callId,
      title,
      kind,
      status: 'running',
      detail: { input, tool: name },
    });
    const started = Date.now();
    if (!request) {
      update({
        type: 'tool_call_update',
        id: callId,
        status: 'error',
        error: 'unknown tool',
      });
      return {
        content: [{ type: 'text', text: `Error: no such tool ${name}` }],
        isError: true,
      };
    }
    const answer = await hostCall(request[0], request[1]);
    const durationMs = Date.now() - started;
    if (answer.error !== undefined) {
      const text = hostErrorText(answer.error);
      update({
        type: 'tool_call_update',
        id: callId,
        status: 'error',
        error: text,
        detail: { durationMs },
      });
      return { content: [{ type: 'text', text }], isError: true };
    }
    const text = JSON.stringify(answer.result ?? null);
    const shown = text.length > RESULT_SHOWN_CHARS ? text.slice(0, RESULT_SHOWN_CHARS) + '…' : text;
    update({
      type: 'tool_call_update',
      id: callId,
      status: 'done',
      detail: { result: shown, durationMs },
    });
    return { content: [{ type: 'text', text }] };
  }

  // One MCP message for the workspace server; resolves to the JSON-RPC reply.
  async function mcpReply(message) {
    const reply = (result) => ({ jsonrpc: '2.0', id: message.id ?? 0, result });
    switch (message.method) {
      case 'initialize':
        return reply({
          protocolVersion: message.params?.protocolVersion ?? '2024-11-05',
          capabilities: { tools: {} },
          serverInfo: { name: wire.MCP_SERVER, version: BRIDGE_VERSION },
        });
      case 'tools/list':
        return reply({
          tools: hostTools(turn?.guardrails ?? {}).map(({ name, description, inputSchema }) => ({
            name,
            description,
            inputSchema,
          })),
        });
      case 'tools/call':
        return reply(await callTool(message.params?.name, message.params?.arguments ?? {}));
      default:
        if (message.id === undefined) return reply({});
        return {
          jsonrpc: '2.0',
          id: message.id,
          error: {
            code: -32601,
            message: `Method not found: ${message.method}`,
          },
        };
    }
  }

  async function onControlRequest(io, request) {
    const { requestId, subtype, toolName } = request;
    if (subtype === 'can_use_tool') {
      // The host asks the user itself when a workspace tool needs it; anything else is refused.
      const answer = toolName.startsWith(wire.MCP_TOOL_PREFIX)
        ? wire.allow(request.input)
        : wire.deny(`${toolName} is not available here: use the workspace tools.`);
      io.send(wire.controlSuccess(requestId, answer));
    } else if (subtype === 'mcp_message' && request.serverName === wire.MCP_SERVER) {
      const reply = await mcpReply(request.message);
      io.send(wire.controlSuccess(requestId, { mcp_response: reply }));
    } else {
      io.send(wire.controlError(requestId, `unsupported request ${subtype}`));
    }
  }

  function onClaudeLine(source, line) {
    // A session that was ended may still have lines on their way; they belong to nothing now.
    if (source !== claude) return;
    const request = wire.controlRequestOf(line);
    if (request) {
      onControlRequest(source.io, request);
      return;
    }
    const answer = wire.controlResponseOf(line);
    if (answer) {
      const resolve = controlPending.get(answer.requestId);
      controlPending.delete(answer.requestId);
      resolve?.(answer);
      return;
    }
    lastModel = wire.initModel(line) ?? lastModel;
    const result = wire.turnResultOf(line, lastModel);
    if (result?.sessionId) conversationId = result.sessionId;
    if (source.owed > 0) {
      // A turn answered "cancelled" before it ended: its late deltas and result go nowhere, or
      // they would end the prompt that came after it.
      if (result) source.owed -= 1;
      return;
    }
    if (!turn) return;
    if (wire.isCompactBoundary(line)) turn.compacted = true;
    const delta = wire.streamDelta(line);
    if (delta) {
      const [kind, text, index] = delta;
      const block = (turn.streamed[index] ??= { kind, text: '' });
      block.text += text;
      update({ type: kind === 'message' ? 'agent_message_delta' : 'agent_thought_delta', text });
      return;
    }
    if (wire.isAssistantMessage(line)) {
      // Whole messages repeat what the deltas already gave, one block or several to a line;
      // only a block that was not streamed is sent from here.
      for (const [kind, text] of wire.assistantBlocks(line)) {
        if (turn.streamed.some((b) => b?.kind === kind && b.text === text)) continue;
        update({ type: kind === 'message' ? 'agent_message_delta' : 'agent_thought_delta', text });
      }
      return;
    }
    if (wire.isMessageStart(line)) {
      turn.streamed = [];
      return;
    }
    if (result) {
      update({ type: 'usage', ...result.usage, compacted: turn.compacted });
      if (turn.cancelling) {
        finishTurn({ stopReason: 'cancelled' });
        return;
      }
      finishTurn(
        result.error
          ? { stopReason: 'error', error: result.error }
          : {
              stopReason: 'end_turn',
              conversationId: conversationId || sessionId,
            },
      );
    }
  }

  function ensureClaude(params) {
    const guardrails = params.guardrails ?? {};
    const settings = {
      systemPrompt: codingPrompt(guardrails),
      model: typeof params.model === 'string' ? params.model.trim() : '',
      effort: typeof params.effort === 'string' ? params.effort.trim() : '',
      contextCap: params.contextCap,
    };
    const key = JSON.stringify(settings);
    if (claude && claude.key === key) return;
    // Claude Code's own id for the conversation once a turn gave it, else ours when this session
    // (or the conversation before it) has run already.
    const resume = conversationId || (resumeAtStart ? sessionId : '');
    endClaude();
    const args = wire.sessionArgs({ ...settings, sessionId, resume });
    const started = {
      key,
      owed: 0,
      io: wire.startClaude(args, {
        cwd: root,
        onLine: (line) => onClaudeLine(started, line),
        onError: (error) => {
          if (claude === started) claude = null;
          finishTurn({
            stopReason: 'error',
            error: `Claude Code could not be started (${error.message})`,
          });
        },
        onExit: (code, signal) => {
          if (claude !== started) return;
          claude = null;
          finishTurn({
            stopReason: 'error',
            error: `Claude Code ended unexpectedly (${signal ? `signal ${signal}` : `exit code ${code}`})`,
          });
        },
      }),
    };
    claude = started;
    // Later sessions of this conversation go on from where Claude Code left it.
    resumeAtStart = true;
    control(wire.initializeRequest());
  }

  function promptContent(params) {
    const blocks = [];
    const prompt = params.prompt;
    if (typeof prompt === 'string') blocks.push({ type: 'text', text: prompt });
    else if (Array.isArray(prompt)) {
      for (const block of prompt) {
        if (block?.type === 'text' && typeof block.text === 'string') {
          blocks.push({ type: 'text', text: block.text });
        }
      }
    }
    const context = params.workspace === false ? '' : editorContextBlock(params.context);
    if (context) blocks.push({ type: 'text', text: context });
    return blocks;
  }

  function onPrompt(id, params) {
    if (turn) {
      fail(id, -32000, 'a prompt is already running');
      return;
    }
    turn = {
      id,
      guardrails: params.guardrails ?? {},
      // The current message's streamed blocks by index: their kind and text so far.
      streamed: [],
      compacted: false,
    };
    ensureClaude(params);
    turn.claude = claude;
    claude?.io.send(wire.userMessage(promptContent(params)));
  }

  function onCancel() {
    if (!turn || turn.cancelling) return;
    const t = turn;
    t.cancelling = true;
    // Answered before Claude Code ended it: the session still owes the turn's result.
    const cancelled = () => {
      if (turn !== t) return;
      if (t.claude && t.claude === claude) t.claude.owed += 1;
      finishTurn({ stopReason: 'cancelled' });
    };
    t.cancelTimer = setTimeout(cancelled, CANCEL_GRACE_MS);
    control(wire.interruptRequest()).then((answer) => {
      if (answer.ok) cancelled();
    });
  }

  function shutdown() {
    endClaude();
    wire.endProcessGroup();
    output.write('', () => exit(0));
  }

  function onMessage(message) {
    if (message.method === undefined) {
      // An answer to one of our host requests.
      const resolve = hostPending.get(message.id);
      hostPending.delete(message.id);
      resolve?.(message);
      return;
    }
    const { id, method, params = {} } = message;
    switch (method) {
      case 'initialize':
        sessionId = typeof params.sessionId === 'string' ? params.sessionId : '';
        if (typeof params.workspace?.root === 'string' && params.workspace.root)
          root = params.workspace.root;
        resumeAtStart = params.resume === true;
        respond(id, {
          protocolVersion: 1,
          agent: {
            name: 'Claude Code',
            version: BRIDGE_VERSION,
            vendor: 'Anthropic',
          },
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
        return;
      case 'session/prompt':
        onPrompt(id, params);
        return;
      case 'session/cancel':
        if (id !== undefined) respond(id, {});
        onCancel();
        return;
      case 'shutdown':
        if (id !== undefined) respond(id, {});
        shutdown();
        return;
      default:
        if (id !== undefined) fail(id, -32601, `Method not found: ${method}`);
    }
  }

  const lines = createInterface({ input });
  lines.on('line', (line) => {
    const message = decode(line);
    if (message) onMessage(message);
  });
  lines.on('close', shutdown);
}
