// The direct API agent: a conversation the page runs itself against the Anthropic Messages API.
// The host tools go through agent_tool_call like any agent's, so the desktop's sandbox, guardrails
// and approvals apply unchanged. The client library is reached through `ApiClient`, which the
// lazily loaded SDK chunk provides (and a test can replace).

import { apiTools, READ_FILE_MAX_BYTES, toolStep } from './tools';
import { codingPrompt, editorContextBlock, readEditorContext, talkPrompt } from './prompts';
import { resolveApiModel, type ListedModel } from './models';

export type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === 'object' ? (v as Obj) : {});

export interface ApiMessage {
  role: 'user' | 'assistant';
  content: unknown;
}

export interface FinalMessage {
  content: Obj[];
  stop_reason?: string | null;
  usage?: Obj;
  model?: string;
}

export interface ApiClient {
  stream(
    params: Obj,
    onText: (t: string) => void,
    onThinking: (t: string) => void,
  ): Promise<FinalMessage>;
  listModels(): Promise<ListedModel[]>;
}

export interface RunOptions {
  model?: string;
  effort?: string;
  /** false for a Just-talk conversation. */
  workspace?: boolean;
}

export interface RunDeps {
  key: string;
  client: (key: string) => Promise<ApiClient>;
  toolCall: (sessionId: string, method: string, params: Obj) => Promise<unknown>;
  guardrails: { containWorkspace: boolean; refuseSecrets: boolean };
  /** The API's model list (cached by the caller); defaults to the client's own listing. */
  models?: () => Promise<ListedModel[]>;
  now?: () => number;
}

export type Sink = (update: Obj) => void;

export const MAX_ROUNDS = 32;
export const NO_KEY =
  'No Anthropic API key set. Add one in Settings -> Providers & Keys, or use the Claude Code provider, which needs no key.';
const DISPLAY_LIMIT = 12000;

interface Session {
  messages: ApiMessage[];
  cancelled: boolean;
}

const sessions = new Map<string, Session>();
const session = (id: string) => {
  let s = sessions.get(id);
  if (!s) sessions.set(id, (s = { messages: [], cancelled: false }));
  return s;
};

export const cancelApi = (id: string) => {
  session(id).cancelled = true;
};
export const apiHistory = (id: string): ApiMessage[] => sessions.get(id)?.messages ?? [];
export const setApiHistory = (id: string, messages: unknown[]) => {
  session(id).messages = messages.filter((m): m is ApiMessage => {
    const r = obj(m).role;
    return r === 'user' || r === 'assistant';
  });
};
export const forgetApi = (id: string) => sessions.delete(id);

/** Effort as the API takes it: low, medium and max as given, everything else high. */
export function apiEffort(effort: string | undefined): string {
  return effort === 'low' || effort === 'medium' || effort === 'max' ? effort : 'high';
}

const hasToolBlocks = (messages: ApiMessage[]) =>
  messages.some(
    (m) =>
      Array.isArray(m.content) &&
      m.content.some((b) => ['tool_use', 'tool_result'].includes(String(obj(b).type))),
  );

/** The error text of a failed tool call: its JSON message (with the hint), else the raw text. */
export function toolErrorText(error: unknown): string {
  const raw =
    typeof error === 'string'
      ? error
      : error instanceof Error
        ? error.message
        : JSON.stringify(error);
  try {
    const parsed = obj(JSON.parse(raw));
    if (typeof parsed.message === 'string') {
      const hint = obj(parsed.data).hint;
      return typeof hint === 'string' && hint ? `${parsed.message} (${hint})` : parsed.message;
    }
  } catch {
    // not JSON: the text as it is
  }
  const o = obj(error);
  if (typeof o.message === 'string' && !(error instanceof Error)) return o.message;
  return raw;
}

/** The tools as the request carries them: without the host method each one maps to. */
const offered = (contained: boolean) =>
  apiTools(contained).map((t) => ({
    name: t.name,
    description: t.description,
    input_schema: t.input_schema,
  }));

const cut = (text: string) =>
  text.length > DISPLAY_LIMIT ? `${text.slice(0, DISPLAY_LIMIT)}…` : text;

/** Runs one prompt to its end; answers the stop reason. A failed request throws its error. */
export async function runApiPrompt(
  sessionId: string,
  prompt: string,
  editorContext: unknown,
  sink: Sink,
  options: RunOptions,
  deps: RunDeps,
): Promise<{ stopReason: string }> {
  const key = deps.key.trim();
  if (!key) throw new Error(NO_KEY);
  const s = session(sessionId);
  // A Stop ends the prompt it was meant for, not every later one.
  s.cancelled = false;
  const project = options.workspace !== false;
  const client = await deps.client(key);
  const system = project ? codingPrompt(deps.guardrails) : talkPrompt();
  const tools = project ? apiTools(deps.guardrails.containWorkspace) : null;
  const model = await resolveApiModel(
    options.model ?? '',
    deps.models ?? (() => client.listModels()),
  );
  const effort = apiEffort(options.effort);
  const block = project ? editorContextBlock(readEditorContext(editorContext)) : '';
  s.messages.push({ role: 'user', content: prompt + block });
  const now = deps.now ?? (() => Date.now());

  for (let round = 0; round < MAX_ROUNDS; round++) {
    if (s.cancelled) return { stopReason: 'cancelled' };
    const params: Obj = {
      model,
      max_tokens: 32000,
      system,
      cache_control: { type: 'ephemeral' },
      thinking: { type: 'adaptive', display: 'summarized' },
      output_config: { effort },
      messages: s.messages,
    };
    if (tools) params.tools = offered(deps.guardrails.containWorkspace);
    else if (hasToolBlocks(s.messages)) {
      // The history keeps its tool blocks valid; the model may not call any.
      params.tools = offered(deps.guardrails.containWorkspace);
      params.tool_choice = { type: 'none' };
    }
    sink({ type: 'usage', model });
    const final = await client.stream(
      params,
      (text) => sink({ type: 'agent_message_delta', text }),
      (text) => sink({ type: 'agent_thought_delta', text }),
    );
    const u = obj(final.usage);
    sink({
      type: 'usage',
      model,
      inputTokens: u.input_tokens ?? 0,
      outputTokens: u.output_tokens ?? 0,
      ...(typeof u.cache_read_input_tokens === 'number'
        ? { cacheReadTokens: u.cache_read_input_tokens }
        : {}),
      ...(typeof u.cache_creation_input_tokens === 'number'
        ? { cacheWriteTokens: u.cache_creation_input_tokens }
        : {}),
    });
    const content = Array.isArray(final.content) ? final.content : [];
    s.messages.push({ role: 'assistant', content });
    if (final.stop_reason === 'refusal') return { stopReason: 'refusal' };
    const uses = content.filter((b) => b.type === 'tool_use');
    if (uses.length === 0) {
      // An answer cut at the length limit says so rather than passing for a finished one.
      return { stopReason: final.stop_reason === 'max_tokens' ? 'max_tokens' : 'end_turn' };
    }
    const results: Obj[] = [];
    for (const use of uses) {
      const id = String(use.id);
      const name = String(use.name);
      const input = obj(use.input);
      const { title, kind } = toolStep(name, input);
      sink({
        type: 'tool_call',
        id,
        title,
        kind,
        status: 'running',
        detail: { input, tool: name },
      });
      const started = now();
      const fail = (error: string, result: string) => {
        sink({
          type: 'tool_call_update',
          id,
          status: 'error',
          error,
          detail: { durationMs: now() - started },
        });
        results.push({ type: 'tool_result', tool_use_id: id, content: result, is_error: true });
      };
      if (!project) {
        fail(
          'Just talk: no tools',
          'Error: this is a Just-talk conversation; no workspace tools are available.',
        );
        continue;
      }
      const known = apiTools(deps.guardrails.containWorkspace).find((t) => t.name === name);
      if (!known) {
        fail('unknown tool', `Error: no such tool ${name}`);
        continue;
      }
      const params =
        name === 'read_file' && input.maxBytes === undefined
          ? { ...input, maxBytes: READ_FILE_MAX_BYTES }
          : input;
      try {
        const answer = await deps.toolCall(sessionId, known.method, params);
        const text = JSON.stringify(answer ?? null);
        sink({
          type: 'tool_call_update',
          id,
          status: 'done',
          detail: { result: cut(text), durationMs: now() - started },
        });
        results.push({ type: 'tool_result', tool_use_id: id, content: text });
      } catch (error) {
        const text = toolErrorText(error);
        fail(text, `Error: ${text}`);
      }
    }
    s.messages.push({ role: 'user', content: results });
  }
  return { stopReason: 'max_turns' };
}
