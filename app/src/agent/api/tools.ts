// The twelve host tools the direct API agent offers, in the order the model sees them, with the
// host method each one calls through agent_tool_call and the step title the panel shows.

export interface ApiTool {
  name: string;
  method: string;
  description: string;
  input_schema: {
    type: 'object';
    properties: Record<string, { type: string; description?: string }>;
    required: string[];
    additionalProperties: false;
  };
}

type Prop = { type: string; description?: string };
const s = (description?: string): Prop =>
  description ? { type: 'string', description } : { type: 'string' };
const n = (description?: string): Prop =>
  description ? { type: 'number', description } : { type: 'number' };
const b = (): Prop => ({ type: 'boolean' });

function tool(
  name: string,
  method: string,
  description: string,
  properties: Record<string, Prop>,
  required: string[],
): ApiTool {
  return {
    name,
    method,
    description,
    input_schema: { type: 'object', properties, required, additionalProperties: false },
  };
}

export const READ_FILE_MAX_BYTES = 40000;

const PATH = 'Workspace-relative path';
const OPEN_PATH =
  'Workspace-relative path with forward slashes; an absolute path may name a file outside the workspace';

/** The tools for a project conversation; `contained` is the containWorkspace guardrail. */
export function apiTools(contained: boolean): ApiTool[] {
  const path = s(contained ? PATH : OPEN_PATH);
  return [
    tool(
      'read_file',
      'fs/read',
      `Read a text file from the workspace. A read returns at most about ${READ_FILE_MAX_BYTES / 1000} KB, cut at a line; the result gives startLine, endLine and totalLines, and a note names the offset to read on from when it was cut.`,
      {
        path,
        offset: n('First line to return, 1-based (default 1)'),
        limit: n('How many lines to return'),
        maxBytes: n(),
      },
      ['path'],
    ),
    tool(
      'edit_file',
      'fs/edit',
      'Propose a targeted change to an existing file: oldString (exact, whitespace included, occurring once) is replaced by newString. Shown to the user as a diff and applied only if they accept.',
      {
        path,
        oldString: s('The exact text to replace; must occur once'),
        newString: s(),
        reason: s(),
      },
      ['path', 'oldString', 'newString'],
    ),
    tool(
      'write_file',
      'fs/write',
      'Propose the complete new contents of a workspace file. Shown to the user as a diff and applied only if they accept.',
      { path, text: s('Complete new file contents'), reason: s() },
      ['path', 'text'],
    ),
    tool(
      'list_files',
      'fs/list',
      'List workspace files. Dependency and build directories are already pruned.',
      { path, depth: n(), limit: n() },
      [],
    ),
    tool(
      'find_files',
      'search/files',
      'Fuzzy-find workspace files by name, using the IDE index.',
      { query: s(), limit: n() },
      ['query'],
    ),
    tool(
      'search_content',
      'search/content',
      'Search file contents across the workspace.',
      { query: s(), isRegex: b(), caseSensitive: b(), glob: s(), limit: n() },
      ['query'],
    ),
    tool(
      'get_diagnostics',
      'diagnostics/get',
      'Language-server errors and warnings, including for files with unsaved edits.',
      { path: s() },
      [],
    ),
    tool(
      'get_editor_state',
      'editor/state',
      'Active file, selection, open tabs and unsaved files.',
      {},
      [],
    ),
    tool(
      'run_command',
      'terminal/run',
      'Run a shell command in the workspace root and wait for it to finish. The user approves it first. For a dev server or watcher use start_process.',
      { command: s(), cwd: s(), timeoutMs: n() },
      ['command'],
    ),
    tool(
      'start_process',
      'terminal/start',
      'Start a long-running command (dev server, watcher) in a terminal tab the user can see. Returns within seconds with terminalId, the local url once printed, and early output; it keeps running after your turn. The user approves it first.',
      {
        command: s(),
        cwd: s(),
        waitMs: n('How long to wait for a URL (default 15000, max 60000)'),
        title: s(),
      },
      ['command'],
    ),
    tool(
      'read_process_output',
      'terminal/output',
      'Recent output of a process you started with start_process, and whether it is still running. Without terminalId, lists them.',
      { terminalId: s(), maxBytes: n() },
      [],
    ),
    tool(
      'stop_process',
      'terminal/stop',
      'Stop a process you started with start_process (Ctrl+C, then close its terminal).',
      { terminalId: s() },
      [],
    ),
  ];
}

type Obj = Record<string, unknown>;
const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The step title and kind the panel shows for a tool call. */
export function toolStep(name: string, input: Obj): { title: string; kind: string } {
  switch (name) {
    case 'read_file':
      return { title: `Read ${text(input.path)}`, kind: 'read' };
    case 'write_file':
      return { title: `Propose ${text(input.path)}`, kind: 'edit' };
    case 'edit_file':
      return { title: `Propose an edit to ${text(input.path)}`, kind: 'edit' };
    case 'list_files':
      return { title: `List ${text(input.path) || 'workspace'}`, kind: 'search' };
    case 'find_files':
      return { title: `Find "${text(input.query)}"`, kind: 'search' };
    case 'search_content':
      return { title: `Search "${text(input.query)}"`, kind: 'search' };
    case 'get_diagnostics':
      return {
        title: text(input.path) ? `Diagnostics for ${text(input.path)}` : 'Diagnostics',
        kind: 'read',
      };
    case 'get_editor_state':
      return { title: 'Check editor state', kind: 'read' };
    case 'run_command':
      return { title: `Run ${text(input.command)}`, kind: 'execute' };
    case 'start_process':
      return { title: `Start ${text(input.command)}`, kind: 'execute' };
    case 'read_process_output':
      return { title: 'Read terminal output', kind: 'read' };
    case 'stop_process':
      return { title: 'Stop process', kind: 'execute' };
    default:
      return { title: name, kind: 'other' };
  }
}
