// The workspace tools the bridge offers Claude Code (each one a host request, so the desktop's
// sandbox, guardrails and approvals apply), their step titles, the coding system prompt and the
// editor-context block of a prompt. The same table and texts as the page's own Claude agent.

const str = (description) => ({
  type: 'string',
  ...(description ? { description } : {}),
});
const int = (description) => ({
  type: 'integer',
  ...(description ? { description } : {}),
});
const bool = () => ({ type: 'boolean' });

function schema(properties, required) {
  return { type: 'object', properties, required, additionalProperties: false };
}

function pathInput(containWorkspace) {
  return str(
    containWorkspace
      ? 'Workspace-relative path'
      : 'Workspace-relative path with forward slashes; an absolute path may name a file outside the workspace',
  );
}

/** The twelve tools: {name, method, description, inputSchema}. */
export function hostTools({ containWorkspace = true } = {}) {
  const path = pathInput(containWorkspace);
  return [
    {
      name: 'read_file',
      method: 'fs/read',
      description:
        'Read a text file from the workspace. A read returns at most about 40 KB, cut at a line; the result gives startLine, endLine and totalLines, and a note names the offset to read on from when it was cut.',
      inputSchema: schema(
        {
          path,
          offset: int('First line to return, 1-based (default 1)'),
          limit: int('How many lines to return'),
          maxBytes: int(),
        },
        ['path'],
      ),
    },
    {
      name: 'edit_file',
      method: 'fs/edit',
      description:
        'Propose a targeted change to an existing file: oldString (exact, whitespace included, occurring once) is replaced by newString. Shown to the user as a diff and applied only if they accept.',
      inputSchema: schema(
        {
          path,
          oldString: str('The exact text to replace; must occur once'),
          newString: str(),
          reason: str(),
        },
        ['path', 'oldString', 'newString'],
      ),
    },
    {
      name: 'write_file',
      method: 'fs/write',
      description:
        'Propose the complete new contents of a workspace file. Shown to the user as a diff and applied only if they accept.',
      inputSchema: schema({ path, text: str('Complete new file contents'), reason: str() }, [
        'path',
        'text',
      ]),
    },
    {
      name: 'list_files',
      method: 'fs/list',
      description: 'List workspace files. Dependency and build directories are already pruned.',
      inputSchema: schema({ path, depth: int(), limit: int() }, ['path', 'depth', 'limit']),
    },
    {
      name: 'find_files',
      method: 'search/files',
      description: 'Fuzzy-find workspace files by name, using the IDE index.',
      inputSchema: schema({ query: str(), limit: int() }, ['query']),
    },
    {
      name: 'search_content',
      method: 'search/content',
      description: 'Search file contents across the workspace.',
      inputSchema: schema(
        {
          query: str(),
          isRegex: bool(),
          caseSensitive: bool(),
          glob: str(),
          limit: int(),
        },
        ['query'],
      ),
    },
    {
      name: 'get_diagnostics',
      method: 'diagnostics/get',
      description: 'Language-server errors and warnings, including for files with unsaved edits.',
      inputSchema: schema({ path: str() }, ['path']),
    },
    {
      name: 'get_editor_state',
      method: 'editor/state',
      description: 'Active file, selection, open tabs and unsaved files.',
      inputSchema: schema({}, []),
    },
    {
      name: 'run_command',
      method: 'terminal/run',
      description:
        'Run a shell command in the workspace root and wait for it to finish. The user approves it first. For a dev server or watcher use start_process.',
      inputSchema: schema({ command: str(), cwd: str(), timeoutMs: int() }, ['command']),
    },
    {
      name: 'start_process',
      method: 'terminal/start',
      description:
        'Start a long-running command (dev server, watcher) in a terminal tab the user can see. Returns within seconds with terminalId, the local url once printed, and early output; it keeps running after your turn. The user approves it first.',
      inputSchema: schema(
        {
          command: str(),
          cwd: str(),
          waitMs: int('How long to wait for a URL (default 15000, max 60000)'),
          title: str(),
        },
        ['command'],
      ),
    },
    {
      name: 'read_process_output',
      method: 'terminal/output',
      description:
        'Recent output of a process you started with start_process, and whether it is still running. Without terminalId, lists them.',
      inputSchema: schema({ terminalId: str(), maxBytes: int() }, ['terminalId', 'maxBytes']),
    },
    {
      name: 'stop_process',
      method: 'terminal/stop',
      description:
        'Stop a process you started with start_process (Ctrl+C, then close its terminal).',
      inputSchema: schema({ terminalId: str() }, ['terminalId']),
    },
  ];
}

/** The step title and kind shown for a call of `name` with `input`. */
export function toolStep(name, input = {}) {
  const q = (text) => `"${text ?? ''}"`;
  switch (name) {
    case 'read_file':
      return { title: `Read ${input.path ?? ''}`, kind: 'read' };
    case 'write_file':
      return { title: `Propose ${input.path ?? ''}`, kind: 'edit' };
    case 'edit_file':
      return { title: `Propose an edit to ${input.path ?? ''}`, kind: 'edit' };
    case 'list_files':
      return { title: `List ${input.path || 'workspace'}`, kind: 'search' };
    case 'find_files':
      return { title: `Find ${q(input.query)}`, kind: 'search' };
    case 'search_content':
      return { title: `Search ${q(input.query)}`, kind: 'search' };
    case 'get_diagnostics':
      return {
        title: input.path ? `Diagnostics for ${input.path}` : 'Diagnostics',
        kind: 'read',
      };
    case 'get_editor_state':
      return { title: 'Check editor state', kind: 'read' };
    case 'run_command':
      return { title: `Run ${input.command ?? ''}`, kind: 'execute' };
    case 'start_process':
      return { title: `Start ${input.command ?? ''}`, kind: 'execute' };
    case 'read_process_output':
      return { title: 'Read terminal output', kind: 'read' };
    case 'stop_process':
      return { title: 'Stop process', kind: 'execute' };
    default:
      return { title: name, kind: 'other' };
  }
}

/** The host request for a call: [method, params], or null for a tool not in the table. */
export function hostRequest(name, input = {}) {
  const tool = hostTools().find((t) => t.name === name);
  if (!tool) return null;
  const params = { ...input };
  if (name === 'read_file' && params.maxBytes === undefined) params.maxBytes = 40000;
  return [tool.method, params];
}

function wrap(paragraph) {
  const lines = [];
  let line = '';
  for (const word of paragraph.split(' ')) {
    if (line && line.length + 1 + word.length >= 80) {
      lines.push(line);
      line = word;
    } else {
      line = line ? `${line} ${word}` : word;
    }
  }
  if (line) lines.push(line);
  return lines.join('\n');
}

/** The coding system prompt for the guardrails in force. */
export function codingPrompt({ containWorkspace = true, refuseSecrets = true } = {}) {
  const boundary =
    containWorkspace && refuseSecrets
      ? 'the workspace root or a secret file'
      : containWorkspace
        ? 'the workspace root'
        : refuseSecrets
          ? 'a secret file'
          : null;
  const paragraphs = [
    'You are a coding agent embedded in the Scrivlet IDE.',
    "The tools are your only access to the user's workspace — you have no filesystem or shell of your own. " +
      (containWorkspace
        ? 'Paths are workspace-relative with forward slashes.'
        : 'Paths are workspace-relative with forward slashes, and an absolute path may name a file outside the workspace.'),
    'edit_file and write_file propose changes that the user reviews as a diff before they are applied. To change part of an existing file use edit_file: an exact oldString that occurs once in the file, and the newString that replaces it. Use write_file, with the complete new contents, only for a new file or a near-total rewrite. read_file returns a long file in windows cut at a line; page through it with offset and limit rather than a shell command.' +
      (boundary
        ? ` If a tool returns an error about ${boundary}, that is a deliberate boundary: explain it to the user rather than working around it.`
        : ''),
    'get_diagnostics and get_editor_state give you live IDE state, including files with unsaved edits. Prefer them over re-reading a file to see whether it is currently broken.',
    'run_command waits for its command to finish. To run something that keeps running -- a dev server, a watcher -- use start_process: it opens a terminal tab the user can see and returns at once with the local URL; tell the user the URL. Read it later with read_process_output, stop it with stop_process.',
    'Be concise. The user is reading your output in a narrow side panel.',
  ];
  return paragraphs.map(wrap).join('\n\n');
}

/** The editor-context block that follows a prompt's text, or '' when there is nothing to say. */
export function editorContextBlock(context) {
  if (!context || typeof context !== 'object') return '';
  const lines = [];
  const active = typeof context.activeFile === 'string' ? context.activeFile : '';
  if (active) lines.push(`Active file: ${active}`);
  const sel = context.selection;
  if (sel && typeof sel === 'object' && typeof sel.text === 'string' && sel.text) {
    lines.push(`Selected (lines ${sel.startLine}-${sel.endLine}):\n${sel.text}`);
  }
  const open = (Array.isArray(context.openFiles) ? context.openFiles : []).filter(
    (f) => typeof f === 'string' && f !== active,
  );
  if (open.length) {
    const more = open.length > 10 ? open.length - 10 : 0;
    lines.push(
      `Also open: ${open.slice(0, 10).join(', ')}` +
        (more ? ` (+${more} more — get_editor_state lists them all)` : ''),
    );
  }
  const dirty = (Array.isArray(context.dirtyFiles) ? context.dirtyFiles : []).filter(
    (f) => typeof f === 'string',
  );
  if (dirty.length) lines.push(`Unsaved: ${dirty.join(', ')}`);
  if (!lines.length) return '';
  return `\n\n<editor-context>\n${lines.join('\n')}\n</editor-context>`;
}

/** The text of a host tool's failure, as the model and the page see it. */
export function hostErrorText(error) {
  if (error && typeof error === 'object' && typeof error.message === 'string') {
    const hint = error.data && typeof error.data.hint === 'string' ? error.data.hint : '';
    return hint ? `${error.message} (${hint})` : error.message;
  }
  return typeof error === 'string' ? error : JSON.stringify(error);
}
