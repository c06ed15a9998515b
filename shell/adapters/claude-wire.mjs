// Everything that speaks Claude Code's own wire: how it is started, the stream-json lines it reads
// and writes, and its control requests. The shapes follow the declarations Claude Code's agent SDK
// publishes (SDKControlRequest, SDKControlResponse, SDKUserMessage, SDKResultMessage,
// SDKPartialAssistantMessage); nothing else in the bridge builds or reads them.

import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

export const MCP_SERVER = 'workspace';
export const MCP_TOOL_PREFIX = `mcp__${MCP_SERVER}__`;

// Claude Code's own tools that reach files, the shell, the web, git worktrees, schedules or other
// agents: they would go around the host's sandbox, guardrails and approvals, so only the workspace
// tools stay. A tool named here is gone even where the user's own settings allow it.
export const DISALLOWED_TOOLS = [
  'Bash',
  'BashOutput',
  'KillShell',
  'Monitor',
  'Read',
  'Write',
  'Edit',
  'MultiEdit',
  'NotebookRead',
  'NotebookEdit',
  'Glob',
  'Grep',
  'LS',
  'WebFetch',
  'WebSearch',
  'Task',
  'Agent',
  'TodoWrite',
  'EnterWorktree',
  'ExitWorktree',
  'Workflow',
  'CronCreate',
  'CronDelete',
  'CronList',
  'RemoteTrigger',
  'ListMcpResourcesTool',
  'ReadMcpResourceTool',
];

const SESSION_ID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
export const isSessionId = (text) => typeof text === 'string' && SESSION_ID.test(text);

/** Stream-json both ways: what asking for the model list needs, and every session starts from. */
export const listingArgs = () => [
  '-p',
  '--input-format',
  'stream-json',
  '--output-format',
  'stream-json',
  '--verbose',
];

/**
 * The arguments of a long-lived stream-json session. The opened folder is often someone else's
 * repository, so nothing in it may configure Claude Code: only the user's own settings load (never
 * the folder's project or local ones), no MCP server but the workspace one, no hooks, and the
 * permission mode is the asking one whatever a settings file says, so every tool that needs
 * approval comes to can_use_tool.
 */
export function sessionArgs({ systemPrompt, sessionId, resume, model, effort, contextCap }) {
  const settings = { disableAllHooks: true };
  const compactAt = compactWindow(contextCap);
  if (compactAt) settings.autoCompactWindow = compactAt;
  const args = [
    ...listingArgs(),
    '--include-partial-messages',
    '--setting-sources',
    'user',
    '--settings',
    JSON.stringify(settings),
    '--permission-mode',
    'default',
    '--permission-prompt-tool',
    'stdio',
    '--strict-mcp-config',
    '--mcp-config',
    JSON.stringify({
      mcpServers: { [MCP_SERVER]: { type: 'sdk', name: MCP_SERVER } },
    }),
    '--disallowedTools',
    DISALLOWED_TOOLS.join(','),
    '--append-system-prompt',
    systemPrompt,
  ];
  if (resume && isSessionId(resume)) args.push('--resume', resume);
  else if (isSessionId(sessionId)) args.push('--session-id', sessionId);
  if (model) args.push('--model', model);
  if (effort) args.push('--effort', effort);
  return args;
}

/** Claude Code compacts no earlier than 100k tokens; 0 (or nothing) leaves its own window in place. */
const MIN_COMPACT_WINDOW = 100000;

/** The session-size setting as Claude Code's auto-compact window, or 0 for its default. */
export function compactWindow(contextCap) {
  if (typeof contextCap !== 'number' || !Number.isInteger(contextCap) || contextCap <= 0) return 0;
  return Math.max(contextCap, MIN_COMPACT_WINDOW);
}

/**
 * Starts `claude` with piped streams in the bridge's own process group (so whoever ends the
 * bridge's group ends it too). Lines of its standard output go to onLine as parsed values; lines
 * that are not JSON are dropped.
 */
export function startClaude(args, { cwd, onLine, onExit, onError }) {
  const child = spawn('claude', args, { cwd, stdio: ['pipe', 'pipe', 'pipe'] });
  child.on('error', (error) => onError?.(error));
  // 'close' comes once its output has been read to the end, so a last line written just before
  // it ended still reaches onLine first.
  child.on('close', (code, signal) => onExit?.(code, signal));
  child.stdin.on('error', () => {});
  child.stderr.resume();
  createInterface({ input: child.stdout }).on('line', (line) => {
    let value;
    try {
      value = JSON.parse(line);
    } catch {
      return;
    }
    onLine(value);
  });
  return {
    child,
    send(value) {
      if (child.stdin.writable) child.stdin.write(JSON.stringify(value) + '\n');
    },
    end() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    },
  };
}

export const controlRequest = (requestId, request) => ({
  type: 'control_request',
  request_id: requestId,
  request,
});

export const initializeRequest = () => ({
  subtype: 'initialize',
  sdkMcpServers: [MCP_SERVER],
});
export const interruptRequest = () => ({ subtype: 'interrupt' });

export const controlSuccess = (requestId, response) => ({
  type: 'control_response',
  response: { subtype: 'success', request_id: requestId, response },
});

export const controlError = (requestId, error) => ({
  type: 'control_response',
  response: { subtype: 'error', request_id: requestId, error },
});

export const allow = (input) => ({ behavior: 'allow', updatedInput: input });
export const deny = (message) => ({ behavior: 'deny', message });

export const userMessage = (content) => ({
  type: 'user',
  message: { role: 'user', content },
  parent_tool_use_id: null,
  session_id: '',
});

/** A model entry of the initialize answer, in the shape the page reads. */
export function modelEntry(model) {
  const value = typeof model?.value === 'string' ? model.value : '';
  let resolved = typeof model?.resolvedModel === 'string' ? model.resolvedModel : '';
  if (!resolved && value.startsWith('claude-')) resolved = value;
  return {
    value,
    resolvedModel: resolved,
    displayName: typeof model?.displayName === 'string' ? model.displayName : '',
    description: typeof model?.description === 'string' ? model.description : '',
    supportsEffort: model?.supportsEffort === true,
    efforts: Array.isArray(model?.supportedEffortLevels) ? model.supportedEffortLevels : [],
  };
}

/** Claude Code's request: {requestId, subtype, toolName, input, serverName, message}, or null. */
export function controlRequestOf(line) {
  if (line?.type !== 'control_request') return null;
  const request = line.request ?? {};
  return {
    requestId: line.request_id,
    subtype: request.subtype,
    toolName: String(request.tool_name ?? ''),
    input: request.input ?? {},
    serverName: request.server_name,
    message: request.message ?? {},
  };
}

/** Claude Code's answer to a control request of ours: {requestId, ok, response, error} or null. */
export function controlResponseOf(line) {
  if (line?.type !== 'control_response') return null;
  const answer = line.response ?? {};
  return {
    requestId: answer.request_id,
    ok: answer.subtype === 'success',
    response: answer.response ?? {},
    error: answer.error,
  };
}

/** The model a session announces when it starts, or null. */
export const initModel = (line) =>
  line?.type === 'system' && line.subtype === 'init' && typeof line.model === 'string'
    ? line.model
    : null;

/** Whether the line starts a new assistant message (its deltas begin afresh). */
export const isMessageStart = (line) =>
  line?.type === 'stream_event' && line.event?.type === 'message_start';

/** Whether the line is a whole assistant message (of the main agent or one of its own). */
export const isAssistantMessage = (line) => line?.type === 'assistant';

/**
 * The text of a streamed delta: ['message' | 'thought', text, the content block's index], or
 * null.
 */
export function streamDelta(line) {
  if (line?.type !== 'stream_event' || line.parent_tool_use_id) return null;
  const event = line.event;
  if (event?.type !== 'content_block_delta') return null;
  const delta = event.delta;
  const index = Number.isInteger(event.index) ? event.index : 0;
  if (delta?.type === 'text_delta' && typeof delta.text === 'string')
    return ['message', delta.text, index];
  if (delta?.type === 'thinking_delta' && typeof delta.thinking === 'string') {
    return ['thought', delta.thinking, index];
  }
  return null;
}

/** The whole text and thinking blocks of an assistant message, as [kind, text] pairs. */
export function assistantBlocks(line) {
  if (line?.type !== 'assistant' || line.parent_tool_use_id) return [];
  const content = line.message?.content;
  if (!Array.isArray(content)) return [];
  const out = [];
  for (const block of content) {
    if (block?.type === 'text' && typeof block.text === 'string') out.push(['message', block.text]);
    if (block?.type === 'thinking' && typeof block.thinking === 'string') {
      out.push(['thought', block.thinking]);
    }
  }
  return out;
}

export const isCompactBoundary = (line) =>
  line?.type === 'system' && line.subtype === 'compact_boundary';

/** The end of a turn: {sessionId, usage, error (null when it succeeded)}, or null. */
export function turnResultOf(line, fallbackModel) {
  if (line?.type !== 'result') return null;
  return {
    sessionId: typeof line.session_id === 'string' ? line.session_id : '',
    usage: resultUsage(line, fallbackModel),
    error: resultError(line),
  };
}

function resultUsage(line, fallbackModel) {
  const usage = line.usage ?? {};
  const models = Object.keys(line.modelUsage ?? {});
  return {
    model: models[0] ?? fallbackModel ?? '',
    inputTokens: usage.input_tokens ?? 0,
    outputTokens: usage.output_tokens ?? 0,
    cacheReadTokens: usage.cache_read_input_tokens ?? 0,
    cacheWriteTokens: usage.cache_creation_input_tokens ?? 0,
    costUsd: typeof line.total_cost_usd === 'number' ? line.total_cost_usd : 0,
  };
}

function resultError(line) {
  if (line.subtype === 'success' && !line.is_error) return null;
  if (typeof line.result === 'string' && line.result) return line.result;
  if (Array.isArray(line.errors) && line.errors.length) return line.errors.join('; ');
  return `Claude Code ended the turn with ${line.subtype ?? 'an error'}`;
}

function processGroupOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
  } catch {
    return -1;
  }
}

/**
 * Ends every other process of the bridge's process group (what claude started, and what that
 * started), when the bridge leads the group, as it does when the desktop starts it. A bridge that
 * shares someone else's group touches nothing but its own child.
 */
export function endProcessGroup() {
  const group = processGroupOf(process.pid);
  if (group !== process.pid) return;
  let entries = [];
  try {
    entries = readdirSync('/proc');
  } catch {
    return;
  }
  for (const entry of entries) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    if (processGroupOf(pid) !== group) continue;
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}
