// The API agent's two system prompts and the editor-context block that follows a project prompt.

import { PRODUCT_NAME } from '../../workbench/title';

/** Wraps a paragraph into lines of under 80 characters at spaces. */
export function wrap(paragraph: string, width = 79): string {
  const lines: string[] = [];
  let line = '';
  for (const word of paragraph.split(' ')) {
    if (line && line.length + 1 + word.length > width) {
      lines.push(line);
      line = word;
    } else line = line ? `${line} ${word}` : word;
  }
  if (line) lines.push(line);
  return lines.join('\n');
}

export interface PromptGuardrails {
  containWorkspace: boolean;
  refuseSecrets: boolean;
}

export function codingPrompt(g: PromptGuardrails): string {
  const boundary =
    g.containWorkspace && g.refuseSecrets
      ? 'the workspace root or a secret file'
      : g.containWorkspace
        ? 'the workspace root'
        : g.refuseSecrets
          ? 'a secret file'
          : '';
  const paths = g.containWorkspace
    ? 'Paths are workspace-relative with forward slashes.'
    : 'Paths are workspace-relative with forward slashes, and an absolute path may name a file outside the workspace.';
  const paragraphs = [
    `You are a coding agent embedded in the ${PRODUCT_NAME} IDE.`,
    `The tools are your only access to the user's workspace — you have no filesystem or shell of your own. ${paths}`,
    'edit_file and write_file propose changes that the user reviews as a diff before they are applied. To change part of an existing file use edit_file: an exact oldString that occurs once in the file, and the newString that replaces it. Use write_file, with the complete new contents, only for a new file or a near-total rewrite. read_file returns a long file in windows cut at a line; page through it with offset and limit rather than a shell command.' +
      (boundary
        ? ` If a tool returns an error about ${boundary}, that is a deliberate boundary: explain it to the user rather than working around it.`
        : ''),
    'get_diagnostics and get_editor_state give you live IDE state, including files with unsaved edits. Prefer them over re-reading a file to see whether it is currently broken.',
    'run_command waits for its command to finish. To run something that keeps running -- a dev server, a watcher -- use start_process: it opens a terminal tab the user can see and returns at once with the local URL; tell the user the URL. Read it later with read_process_output, stop it with stop_process.',
    'Be concise. The user is reading your output in a narrow side panel.',
  ];
  return paragraphs.map((p) => wrap(p)).join('\n\n');
}

export function talkPrompt(): string {
  return wrap(
    `You are in a side conversation inside the ${PRODUCT_NAME} IDE, marked Just talk by the user. It is not about any project: you have no tools, no files and no workspace here, and you should not ask for any. Answer from what you know and from this conversation. Be concise.`,
  );
}

export interface EditorContext {
  activeFile?: string | null;
  selection?: { startLine: number; endLine: number; text: string } | null;
  openFiles?: string[];
  unsaved?: string[];
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === 'object' ? (v as Obj) : {});
const strings = (v: unknown) =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];

/** Reads the desktop's editor context in the shape the block needs. */
export function readEditorContext(raw: unknown): EditorContext {
  const r = obj(raw);
  const sel = obj(r.selection);
  const active = typeof r.activeFile === 'string' ? r.activeFile : null;
  return {
    activeFile: active,
    selection:
      typeof sel.text === 'string' && typeof sel.startLine === 'number'
        ? {
            startLine: sel.startLine,
            endLine: typeof sel.endLine === 'number' ? sel.endLine : sel.startLine,
            text: sel.text,
          }
        : null,
    openFiles: strings(r.openFiles),
    unsaved: strings(r.dirtyFiles ?? r.unsaved),
  };
}

export function editorContextBlock(c: EditorContext): string {
  const lines: string[] = [];
  if (c.activeFile) lines.push(`Active file: ${c.activeFile}`);
  if (c.selection)
    lines.push(
      `Selected (lines ${c.selection.startLine}-${c.selection.endLine}):\n${c.selection.text}`,
    );
  const others = (c.openFiles ?? []).filter((f) => f !== c.activeFile);
  if (others.length) {
    const more = others.length - 10;
    lines.push(
      `Also open: ${others.slice(0, 10).join(', ')}${more > 0 ? ` (+${more} more — get_editor_state lists them all)` : ''}`,
    );
  }
  if (c.unsaved?.length) lines.push(`Unsaved: ${c.unsaved.join(', ')}`);
  if (!lines.length) return '';
  return `\n\n<editor-context>\n${lines.join('\n')}\n</editor-context>`;
}
