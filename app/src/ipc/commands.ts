// One typed wrapper per command, grouped by area. Argument objects use the commands' own camelCase
// keys so that searching for a key or a command name finds both ends. Values a caller leaves out
// travel as null (or an empty array where the command reads a list), never as a missing key.

import {
  errorText,
  invoke,
  invokeDriving,
  listen,
  type EventHandler,
  type Unlisten,
} from './bridge';
import type { Settings } from '../settings/settingsRecord';

type Json = unknown;
type Handler<T = Json> = (payload: T) => void;

function on<T = Json>(event: string) {
  return (handler: Handler<T>): Promise<Unlisten> => listen(event, handler as EventHandler);
}

// Events that carry no payload: the handler is called without an argument.
function onSignal(event: string) {
  return (handler: () => void): Promise<Unlisten> => listen(event, () => handler());
}

const orNull = <T>(value: T | undefined): T | null => (value === undefined ? null : value);

// ---- records the page reads (only the members the page relies on are typed) ----

/** One line of a file as HEAD holds it: the commit that last changed it. */
export interface BlameLine {
  line: number;
  commit: string;
  author: string;
  timestamp: number;
  summary: string;
}

export interface WorkspaceTreeNode {
  name: string;
  path: string;
  is_dir: boolean;
  children?: WorkspaceTreeNode[];
  truncated?: true;
}

export interface FileStat {
  path: string;
  exists: boolean;
  size: number;
  mtimeMs: number;
  isDir: boolean;
}

export interface PtySpawnOptions {
  cwd?: string | null;
  shell?: string | null;
  cols: number;
  rows: number;
}

export interface PtySnapshot {
  data: string;
  end: number;
  alive: boolean;
}

export interface DefaultShell {
  path: string;
  source: string;
}

export interface SearchOptions {
  caseSensitive: boolean;
  includePattern?: string | null;
  excludePattern?: string | null;
  maxResults: number;
  useRegex: boolean;
  wholeWord: boolean;
}

export interface ContentMatch {
  path: string;
  line: number;
  column: number;
  text: string;
}

export interface IndexStatus {
  indexing: boolean;
  count: number;
}

export interface ProjectEntry {
  path: string;
  name: string;
  last_opened: number;
}

export interface SessionData {
  workspacePath: string | null;
  openFiles: string[];
  activeFile: string | null;
}

export interface Scratch {
  id: string;
  name: string;
  content: string;
  updatedAt: number;
}

export interface BuildInfo {
  version: string;
  [key: string]: Json;
}

export interface LogRecord {
  ts: number;
  category: string;
  level: string;
  message: string;
}

export interface CopilotBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PatchExpectation {
  rel: string;
  size: number;
  mtimeMs: number;
}

export interface AgentStartArgs {
  sessionId: string;
  agentId: string;
  autoApproveEdits: boolean;
  autoApproveCommands: boolean;
  resume?: boolean | null;
  guardrails?: Json | null;
}

export interface AgentPolicyArgs {
  sessionId: string;
  autoApproveEdits: boolean;
  autoApproveCommands: boolean;
  guardrails?: Json | null;
}

// ---- the command module ----

export const workspace = {
  open: (path: string) => invoke<WorkspaceTreeNode>('workspace_open', { path }),
  refresh: () => invoke<WorkspaceTreeNode>('workspace_refresh'),
  subtree: (path: string) => invoke<WorkspaceTreeNode>('workspace_subtree', { path }),
  close: () => invoke<null>('workspace_close'),
};

export const fs = {
  /** With `root`, read through that opened folder: a link that leads out of it is refused. */
  read: (path: string, root?: string) =>
    invoke<string>('fs_read', root === undefined ? { path } : { path, root }),
  /** With `root`, the write goes through that opened folder's checked folders: no link leads it out. */
  write: (path: string, content: string, root?: string) =>
    invoke<null>('fs_write', root === undefined ? { path, content } : { path, content, root }),
  /** A new empty file below the opened folder `root`; a name already taken is refused. */
  create: (path: string, root: string) => invoke<null>('fs_create', { path, root }),
  /** Refused when `to` is taken: a rename never replaces a file. */
  rename: (from: string, to: string) => invoke<null>('fs_rename', { from, to }),
  /** With `root`, only the name below that opened folder goes, never what a link names. */
  remove: (path: string, root?: string) =>
    invoke<null>('fs_delete', root === undefined ? { path } : { path, root }),
  mkdir: (path: string) => invoke<null>('fs_mkdir', { path }),
  stat: (paths: string[]) => invoke<FileStat[]>('fs_stat', { paths }),
  onChanged: on<string[]>('fs:changed'),
};

export const pty = {
  // The options object travels as given: the terminal transport fills in its own defaults.
  spawn: (options: PtySpawnOptions) =>
    invoke<string>('pty_spawn', {
      cwd: orNull(options.cwd),
      shell: orNull(options.shell),
      cols: options.cols,
      rows: options.rows,
    }),
  write: (id: string, data: string) => invoke<null>('pty_write', { id, data }),
  resize: (id: string, cols: number, rows: number) =>
    invoke<null>('pty_resize', { id, cols, rows }),
  kill: (id: string) => invoke<null>('pty_kill', { id }),
  snapshot: (id: string) => invoke<PtySnapshot>('pty_snapshot', { id }),
  defaultShell: () => invoke<DefaultShell>('pty_default_shell'),
  onData: on<{ id: string; data: string; offset?: number }>('pty:data'),
  onExit: on<{ id: string; code: number | null }>('pty:exit'),
};

export const settings = {
  get: () => invoke<Settings>('settings_get'),
  set: (record: Settings) => invoke<null>('settings_set', { settings: record }),
};

export const projects = {
  list: () => invoke<ProjectEntry[]>('projects_list'),
  add: (path: string) => invoke<ProjectEntry>('projects_add', { path }),
  remove: (path: string) => invoke<null>('projects_remove', { path }),
  touch: (path: string) => invoke<null>('projects_touch', { path }),
};

export interface DapLaunchConfig {
  language: string;
  program: string;
  pythonPath: string | null;
  cwd: string | null;
  binary: string | null;
  args: string[];
  stopOnEntry: boolean;
}

export interface DapStackFrame {
  id: number;
  name: string;
  sourcePath: string | null;
  line: number;
  column: number;
}

export interface DapVariable {
  name: string;
  value: string;
  variablesReference: number;
  type: string | null;
}

export interface DapStoppedEvent {
  sessionId: string;
  reason: string | null;
  threadId: number | null;
  allThreadsStopped: boolean | null;
  description: string | null;
}

export interface DapOutputEvent {
  sessionId: string;
  category: string | null;
  output: string | null;
}

export interface DapTerminatedEvent {
  sessionId: string;
  exitCode?: number | null;
}

export const dap = {
  launch: (sessionId: string, config: DapLaunchConfig, root: string) =>
    invoke<null>('dap_launch', { sessionId, config, root }),
  setBreakpoints: (sessionId: string, breakpoints: Json[]) =>
    invoke<Json>('dap_set_breakpoints', { sessionId, breakpoints }),
  stackTrace: (sessionId: string, threadId: number) =>
    invoke<DapStackFrame[]>('dap_stack_trace', { sessionId, threadId }),
  /** The adapter's whole response: the scopes are under body.scopes. */
  scopes: (sessionId: string, frameId: number) =>
    invoke<Json>('dap_scopes', { sessionId, frameId }),
  variables: (sessionId: string, variablesReference: number) =>
    invoke<DapVariable[]>('dap_variables', { sessionId, variablesReference }),
  continue: (sessionId: string) => invoke<null>('dap_continue', { sessionId }),
  next: (sessionId: string) => invoke<null>('dap_next', { sessionId }),
  stepIn: (sessionId: string) => invoke<null>('dap_step_in', { sessionId }),
  stepOut: (sessionId: string) => invoke<null>('dap_step_out', { sessionId }),
  pause: (sessionId: string) => invoke<null>('dap_pause', { sessionId }),
  terminate: (sessionId: string) => invoke<null>('dap_terminate', { sessionId }),
  onStopped: on<DapStoppedEvent>('dap:stopped'),
  onOutput: on<DapOutputEvent>('dap:output'),
  onTerminated: on<DapTerminatedEvent>('dap:terminated'),
  onInitialized: on<{ sessionId: string }>('dap:initialized'),
};

export const search = {
  files: (query: string, limit: number) => invoke<string[]>('search_files', { query, limit }),
  content: (root: string, query: string, options: SearchOptions) =>
    invoke<ContentMatch[]>('search_content', { root, query, options }),
  indexStatus: () => invoke<IndexStatus>('search_index_status'),
};

export const session = {
  save: (data: SessionData) => invoke<null>('session_save', { data }),
  load: (workspace?: string | null) =>
    invoke<SessionData | null>('session_load', { workspace: orNull(workspace) }),
};

export const desk = {
  launch: () => invoke<Json>('desk_launch'),
  windows: () => invoke<Json>('desk_windows'),
  claim: (root: string | null) => invoke<Json>('desk_claim', { root }),
  where: (root: string) => invoke<string | null>('desk_where', { root }),
  focus: (window: string) => invoke<null>('desk_focus', { window }),
  openWindow: (path: string | null, wait = false) =>
    invoke<Json>('desk_open_window', { path, wait }),
  update: (conversations: number, working: number, waiting: number) =>
    invoke<null>('desk_update', { conversations, working, waiting }),
  handoff: (window: string, record: Json) => invoke<null>('desk_handoff', { window, record }),
  adopted: (n: number, error?: string | null) =>
    invoke<null>('desk_adopted', { n, error: orNull(error) }),
  closeOthers: () => invoke<Json>('desk_close_others'),
  forgetReopen: () => invoke<null>('desk_forget_reopen'),
  listenerReady: () => invoke<null>('desk_listener_ready'),
  onWindows: on('desk:windows'),
  onSettingsChanged: onSignal('desk:settings-changed'),
  onAdopt: on('desk:adopt'),
};

export const scratch = {
  list: () => invoke<Scratch[]>('scratch_list'),
  save: (data: Scratch) => invoke<Json>('scratch_save', { data }),
  remove: (id: string) => invoke<Json>('scratch_delete', { id }),
  prune: (keep: string[], limit: number) => invoke<Json>('scratch_prune', { keep, limit }),
};

export const vcs = {
  status: () => invoke<Json[]>('vcs_status'),
  branch: () => invoke<Json>('vcs_branch'),
  log: (limit?: number | null) => invoke<Json[]>('vcs_log', { limit: orNull(limit) }),
  diff: (path: string, staged: boolean) => invoke<Json>('vcs_diff', { path, staged }),
  diffHead: (path: string) => invoke<Json>('vcs_diff_head', { path }),
  /** With `blameId`, the lines also come as vcs:blame-lines {blameId, lines} while it runs. */
  blame: (path: string, blameId?: string | null) =>
    invoke<BlameLine[]>('vcs_blame', { path, blameId: orNull(blameId) }),
  blameCancel: (blameId: string) => invoke<null>('vcs_blame_cancel', { blameId }),
  onBlameLines: on<{ blameId: string; lines: BlameLine[] }>('vcs:blame-lines'),
  stage: (paths: string[]) => invoke<Json>('vcs_stage', { paths }),
  unstage: (paths: string[]) => invoke<Json>('vcs_unstage', { paths }),
  commit: (message: string) => invoke<Json>('vcs_commit', { message }),
  discard: (path: string) => invoke<Json>('vcs_discard', { path }),
};

export const app = {
  buildInfo: () => invoke<BuildInfo>('build_info'),
  whatsNew: (fetchRemote: boolean) => invoke<Json>('whats_new', { fetchRemote }),
};

export const updater = {
  check: () => invoke<string>('check_for_updates'),
  available: () => invoke<string | null>('update_available'),
};

export const devlog = {
  onLog: on<LogRecord>('qor:log'),
};

export const windowControl = {
  forceClose: () => invoke<null>('window_force_close'),
  attention: () => invoke<null>('window_attention'),
  setTitle: (title: string) => invoke<null>('window_set_title', { title }),
  reclaimFocus: () => invoke<boolean>('main_reclaim_focus'),
};

/** The two calls the root component makes around its own life: first paint and close. */
export const lifecycle = {
  startupComplete: () => invoke<number>('startup_complete'),
  closeAck: () => invoke<null>('window_close_ack'),
  onCloseRequested: onSignal('window:close-requested'),
};

type CallResult = { ok: boolean; result: string };

// The shell refuses to send to a page that is not ready; the page reads that as nothing sent, with
// the reason, like any other unsent message.
const SEND_REFUSALS = [
  'Copilot is still answering',
  'the send control was not found',
  'the page has not run the bridge script',
  'the page could not be asked whether it is ready',
  "Copilot's send control is disabled",
];

function refusalAsResult(call: Promise<CallResult>): Promise<CallResult> {
  return call.catch((error: unknown) => {
    const text = errorText(error);
    if (SEND_REFUSALS.some((start) => text.startsWith(start))) return { ok: false, result: text };
    throw error;
  });
}

export const copilot = {
  open: (bounds: CopilotBounds) => invokeDriving<null>('copilot_open', { bounds }),
  setBounds: (bounds: CopilotBounds) => invoke<null>('copilot_set_bounds', { bounds }),
  // The shell answers the pane's state; the page only needs to know the call went through.
  close: () => invokeDriving<unknown>('copilot_close').then(() => null),
  state: () => invoke<{ open: boolean; url: string; bounds?: CopilotBounds }>('copilot_state'),
  navigate: (url: string, soft?: boolean | null) =>
    invokeDriving<null>('copilot_navigate', { url, soft: orNull(soft) }),
  ready: () => invokeDriving<Json>('copilot_ready'),
  settled: (quietMs?: number | null, minAnswers?: number | null) =>
    invokeDriving<Json>('copilot_settled', {
      quietMs: orNull(quietMs),
      minAnswers: orNull(minAnswers),
    }),
  threadState: (expectId?: string | null, quietMs?: number | null) =>
    invokeDriving<string>('copilot_thread_state', {
      expectId: orNull(expectId),
      quietMs: orNull(quietMs),
    }),
  thread: () => invokeDriving<string>('copilot_thread'),
  answerCount: () => invokeDriving<number>('copilot_answer_count'),
  composerChars: () => invokeDriving<number>('copilot_composer_chars'),
  dismissNotice: () => invokeDriving<number>('copilot_dismiss_notice'),
  acceptTypes: () => invokeDriving<string>('copilot_accept_types'),
  signedIn: () => invokeDriving<string>('copilot_signed_in'),
  progress: () => invokeDriving<string>('copilot_progress'),
  unstick: () => invokeDriving<string>('copilot_unstick'),
  response: () => invokeDriving<string>('copilot_response'),
  answerImages: () => invokeDriving<string>('copilot_answer_images'),
  diagnostics: () => invokeDriving<string>('copilot_diagnostics'),
  uploads: () => invokeDriving<string>('copilot_uploads'),
  answerHtml: (limit?: number | null) =>
    invokeDriving<Json>('copilot_answer_html', { limit: orNull(limit) }),
  modelOptions: () => invokeDriving<string>('copilot_model_options'),
  // The shell takes the menu path as its labels from the top of the picker, one per level.
  chooseModel: (path: string | string[]) =>
    invokeDriving<string>('copilot_choose_model', { path: Array.isArray(path) ? path : [path] }),
  type: (text: string) => invokeDriving<{ ok: boolean; result: string }>('copilot_type', { text }),
  insert: (text: string) => invokeDriving<null>('copilot_insert', { text }),
  clearComposer: () => invokeDriving<string>('copilot_clear_composer'),
  submit: () => refusalAsResult(invokeDriving<CallResult>('copilot_submit')),
  submitClick: () => refusalAsResult(invokeDriving<CallResult>('copilot_submit_click')),
  attach: (paths: string[]) => invokeDriving<Json>('copilot_attach', { paths }),
  eval: (expression: string) => invokeDriving<Json>('copilot_eval', { expression }),
  // The shell takes the parameters as JSON text.
  cdp: (method: string, params?: Json | null) =>
    invokeDriving<Json>('copilot_cdp', {
      method,
      params: params == null ? null : typeof params === 'string' ? params : JSON.stringify(params),
    }),
  captureArm: () => invokeDriving<Json>('copilot_capture_arm'),
  downloads: () => invokeDriving<Json[]>('copilot_downloads'),
  captureImage: (id: string) => invokeDriving<Json>('copilot_capture_image', { id }),
  artifactPreview: (path: string) => invokeDriving<string>('copilot_artifact_preview', { path }),
  // The shell answers the written path; the page's callers take null.
  artifactSave: (root: string, rel: string, from: string) =>
    invokeDriving<string>('copilot_artifact_save', { root, rel, from }).then(() => null),
  artifactSaveAs: (from: string, to: string) =>
    invoke<string>('copilot_artifact_save_as', { from, to }),
  captureIncident: (label: string, note: string) =>
    invokeDriving<string>('copilot_capture_incident', { label, note }),
  onInsertResult: on<string>('copilot:insert-result'),
  onLoadFailed: on<{ message: string }>('copilot:load-failed'),
};

export const context = {
  select: (root: string, query: string, maxFiles: number, scopeHint?: string[] | null) =>
    invoke<Json>('context_select', { root, query, maxFiles, scopeHint: scopeHint ?? [] }),
  treeFile: (root: string) => invoke<Json>('context_tree_file', { root }),
  stageUpload: (root: string, rel: string) =>
    invoke<{ path: string; chars: number; bytes: number }>('copilot_stage_upload', { root, rel }),
};

export const companion = {
  status: () => invoke<Json>('companion_status'),
  enable: () => invoke<Json>('companion_enable'),
  disable: () => invoke<Json>('companion_disable'),
  devices: () => invoke<Json[]>('companion_devices'),
  revoke: (device: string) => invoke<null>('companion_revoke', { device }),
  pairBegin: () => invoke<Json>('companion_pair_begin'),
  pairCancel: () => invoke<null>('companion_pair_cancel'),
  pairConfirm: (accept: boolean) => invoke<null>('companion_pair_confirm', { accept }),
  respond: (device: string | null, id: Json, result?: Json, error?: string | null) =>
    invoke<null>('companion_respond', { device, id, result: orNull(result), error: orNull(error) }),
  push: (method: string, payload: Json, device?: string | null) =>
    invoke<null>('companion_push', { method, payload, device: orNull(device) }),
  readFile: (path: string) => invoke<Json>('companion_read_file', { path }),
  onRequest: on('companion:request'),
  onState: on('companion:state'),
};

export const hook = {
  consent: (n: number, allow: boolean) => invoke<null>('hook_consent', { n, allow }),
  apps: () => invoke<Json[]>('hook_apps'),
  revoke: (name: string, exeHash: string) => invoke<Json>('hook_revoke', { name, exeHash }),
  status: () => invoke<Json>('hook_status'),
  onConsent: on<{
    n: number;
    name: string;
    exeHash: string;
    path?: string;
    script?: string;
    scriptHash?: string;
  }>('hook:consent'),
  onSelectConversation: on<{ conversation: string }>('hook:select-conversation'),
};

export const patch = {
  plan: (
    root: string,
    answer: string,
    allowed?: string[] | null,
    expect: PatchExpectation[] = [],
  ) => invoke<Json>('patch_plan', { root, answer, allowed: orNull(allowed), expect }),
  wholeFiles: (
    root: string,
    answer: string,
    allowed?: string[] | null,
    expect: PatchExpectation[] = [],
  ) => invoke<Json>('whole_file_plan', { root, answer, allowed: orNull(allowed), expect }),
};

export const claude = {
  catalog: (update: boolean) => invoke<Json>('claude_catalog', { update }),
  onCatalogProgress: on('claude-catalog:progress'),
};

export const agent = {
  list: () => invoke<Json[]>('agent_list'),
  start: (a: AgentStartArgs) =>
    invoke<Json>('agent_start', {
      sessionId: a.sessionId,
      agentId: a.agentId,
      autoApproveEdits: a.autoApproveEdits,
      autoApproveCommands: a.autoApproveCommands,
      resume: orNull(a.resume),
      guardrails: orNull(a.guardrails),
    }),
  sessionsLoad: (root: string) => invoke<Json>('agent_sessions_load', { root }),
  sessionsSave: (root: string, conversations: Json[]) =>
    invoke<Json>('agent_sessions_save', { root, conversations }),
  sessionsPatch: (root: string, order: string[], changed: Json[]) =>
    invoke<Json>('agent_sessions_patch', { root, order, changed }),
  blobPut: (conversation: string, key: string, text: string) =>
    invoke<Json>('agent_blob_put', { conversation, key, text }),
  blobGet: (conversation: string, key: string) =>
    invoke<Json>('agent_blob_get', { conversation, key }),
  blobsForget: (conversation: string) => invoke<Json>('agent_blobs_forget', { conversation }),
  prompt: (sessionId: string, prompt: Json[], context?: Json, options?: Json) =>
    invoke<Json>('agent_prompt', {
      sessionId,
      prompt,
      context: orNull(context),
      options: options ?? {},
    }),
  toolCall: (sessionId: string, method: string, params: Json) =>
    invoke<Json>('agent_tool_call', { sessionId, method, params }),
  cancel: (sessionId: string) => invoke<Json>('agent_cancel', { sessionId }),
  stop: (sessionId: string) => invoke<Json>('agent_stop', { sessionId }),
  respondPermission: (sessionId: string, requestId: number, outcome: string) =>
    invoke<Json>('agent_permission_respond', { sessionId, requestId, outcome }),
  unlock: (sessionId: string, path: string) => invoke<Json>('agent_unlock', { sessionId, path }),
  claudeMemory: (root: string, project?: boolean | null) =>
    invoke<Json>('claude_memory', { root, project: orNull(project) }),
  claudeSessions: (root: string) => invoke<Json>('claude_sessions', { root }),
  claudeSessionTranscript: (root: string, id: string) =>
    invoke<Json>('claude_session_transcript', { root, id }),
  claudeSessionTitle: (root: string, id: string, title: string) =>
    invoke<Json>('claude_session_title', { root, id, title }),
  projectMemoryStatus: (root: string) => invoke<Json>('project_memory_status', { root }),
  projectMemoryImport: (root: string) => invoke<Json>('project_memory_import', { root }),
  projectMemoryIgnore: (root: string, ignored: boolean) =>
    invoke<Json>('project_memory_ignore', { root, ignored }),
  projectMemoryTerminal: (root: string) => invoke<string>('project_memory_terminal', { root }),
  allowOutside: (sessionId: string, path: string) =>
    invoke<Json>('agent_allow_outside', { sessionId, path }),
  setPolicy: (a: AgentPolicyArgs) =>
    invoke<Json>('agent_set_policy', {
      sessionId: a.sessionId,
      autoApproveEdits: a.autoApproveEdits,
      autoApproveCommands: a.autoApproveCommands,
      guardrails: orNull(a.guardrails),
    }),
  setContext: (context: Json) => invoke<Json>('agent_set_context', { context }),
  onUpdate: on('agent:update'),
  onPermission: on('agent:permission'),
  onPermissionAuto: on('agent:permission-auto'),
  onState: on('agent:state'),
  onLog: on('agent:log'),
  onCommandOutput: on('agent:command-output'),
  onTerminalOpen: on<{ sessionId: string; id: string; title: string; command: string }>(
    'agent:terminal-open',
  ),
};

export const mirror = {
  syncRoots: () => invoke<Json[]>('mirror_sync_roots'),
  openCulvex: () => invoke<Json>('mirror_open_culvex'),
  culvexPage: () => invoke<null>('mirror_culvex_page'),
  status: (root: string) => invoke<Json>('mirror_status', { root }),
  destination: (root: string, syncRoot: string) =>
    invoke<Json>('mirror_destination', { root, syncRoot }),
  preview: (root: string, dest?: string | null) =>
    invoke<Json>('mirror_preview', { root, dest: orNull(dest) }),
  enable: (root: string, dest?: string | null) =>
    invoke<Json>('mirror_enable', { root, dest: orNull(dest) }),
  disable: (root: string, remove: boolean) => invoke<Json>('mirror_disable', { root, remove }),
  refresh: (root: string) => invoke<Json>('mirror_refresh', { root }),
  file: (root: string, path: string) => invoke<Json>('mirror_file', { root, path }),
  prepare: (root: string, rels: string[]) => invoke<Json>('mirror_prepare', { root, rels }),
  sessionNote: (root: string, note: Json) => invoke<Json>('mirror_session_note', { root, note }),
  pullPreview: (root: string) => invoke<Json>('mirror_pull_preview', { root }),
  pullRead: (root: string, rel: string) => invoke<Json>('mirror_pull_read', { root, rel }),
};

export const diag = {
  mode: () => invoke<'normal' | 'diagnose' | 'safe'>('diag_mode'),
  pong: () => invoke<null>('diag_pong'),
  mark: (name: string) => invoke<null>('diag_mark', { name }),
  state: () => invoke<Json>('diag_state'),
  lastStall: () => invoke<Json>('diag_last_stall'),
  dismiss: () => invoke<null>('diag_dismiss'),
  reportText: () => invoke<string>('diag_report_text'),
  reveal: () => invoke<null>('diag_reveal'),
  capture: () => invoke<Json>('diag_capture'),
  restart: (mode: string) => invoke<null>('diag_restart', { mode }),
  onPing: onSignal('diag:ping'),
};

/** Mirror skip reasons worth showing to the user. */
export const NOTABLE_SKIPS: ReadonlySet<string> = new Set([
  'secret',
  'refused',
  'unreadable',
  'budget',
]);

export { copilotDrivingRecently } from './bridge';
