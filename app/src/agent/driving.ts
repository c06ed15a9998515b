// The texts and small decisions of driving a session: which files a prompt mentions, what the
// approval cards say, which step errors are refusals the user can lift, the notice left when a
// turn ends with approvals still open, and the editor context sent to the desktop program.

import { PRODUCT_NAME } from '../workbench/title';
import type { Conversation, PendingCommand, PendingEdit, PermissionOutcome } from './types';

// ---- mentions ----

const MENTION_LIMIT = 12;

/** Workspace-relative files named with "@" in a prompt, in order, without repeats. */
export function extractMentions(text: string): string[] {
  const out: string[] = [];
  const re = /(^|[\s([{])@([^\s]+)/g;
  for (const m of text.matchAll(re)) {
    // Closing brackets go too: "(see @a.ts)" names a.ts, not "a.ts)".
    let token = m[2].replace(/[`'".,;:!?>)\]}]+$/, '').replace(/\\/g, '/');
    if (!/[./]/.test(token)) continue;
    if (token.includes('://')) continue;
    if (token.startsWith('/') || /^[A-Za-z]:/.test(token)) continue;
    if (token.split('/').includes('..')) continue;
    while (token.startsWith('./')) token = token.slice(2);
    if (!token || out.includes(token)) continue;
    out.push(token);
    if (out.length >= MENTION_LIMIT) break;
  }
  return out;
}

/**
 * Relative file paths written out in a text: one or more folder names and a file name with an
 * extension of 1 to 8 characters, quotes and brackets around them and trailing punctuation
 * dropped. Absolute paths and paths through ".." are not the workspace's, so they are skipped.
 */
export function pathTokens(text: string): string[] {
  const out: string[] = [];
  for (const raw of text.split(/\s+/)) {
    let token = raw.replace(/^["'`([{<]+/, '').replace(/[`'".,;:!?>)\]}]+$/, '');
    while (token.startsWith('./')) token = token.slice(2);
    if (!/^(?:[\w.-]+\/)+[\w.-]+\.[A-Za-z0-9]{1,8}$/.test(token)) continue;
    if (token.split('/').includes('..') || out.includes(token)) continue;
    out.push(token);
  }
  return out;
}

/** The files a question names: its mentions, then the other relative paths written out in it. */
export function namedPaths(text: string): string[] {
  const out = extractMentions(text);
  for (const p of pathTokens(text)) if (!out.includes(p)) out.push(p);
  return out;
}

// ---- approval cards ----

export interface CardChoice {
  label: string;
  outcome: PermissionOutcome;
  primary: boolean;
  hint?: string;
}

export interface CommandCard {
  title: string;
  risks: string[];
  note: string | null;
  choices: CardChoice[];
}

export function commandCard(
  cmd: Pick<PendingCommand, 'risks' | 'hosts' | 'hostAllowance' | 'background'>,
): CommandCard {
  const risky = cmd.risks.length > 0;
  const host = cmd.hostAllowance;
  const choices: CardChoice[] = [{ label: 'Run once', outcome: 'allow_once', primary: !risky }];
  if (!risky)
    choices.push({ label: 'Allow this conversation', outcome: 'allow_session', primary: false });
  if (risky && host) {
    choices.push({
      label: `Allow ${host} for this conversation`,
      outcome: 'allow_host',
      primary: false,
      hint: 'Later commands that reach only this host run without asking, until this conversation ends. Nothing is saved.',
    });
  }
  choices.push({ label: 'Reject', outcome: 'reject', primary: risky });
  let title: string;
  if (cmd.hosts.length > 0) title = `This command reaches ${cmd.hosts.join(' and ')} Run it?`;
  else if (risky) title = 'This command reaches beyond this workspace. Run it?';
  else if (cmd.background) title = 'Start this in a terminal?';
  else title = 'Run this command?';
  let note: string | null = null;
  if (risky) {
    note = host
      ? `Asked every time unless you allow ${host} for this conversation. Commands that touch a credential, open a database or can destroy data are asked about even then.`
      : 'Asked every time — auto-run and earlier allowances do not cover this.';
  }
  return { title, risks: cmd.risks.map((r) => `It ${r}.`), note, choices };
}

// ---- refusals ----

export type RefusalKind = 'outside' | 'secret' | 'command';

export interface Refusal {
  kind: RefusalKind;
  /** The refused path (empty for a command). */
  path: string;
}

const REFUSALS: [RegExp, RefusalKind][] = [
  [/^path escapes the workspace root: (.+?)(?: \(paths must.*\))?$/, 'outside'],
  [/^refusing to read a secret-bearing file: (.+?)(?: \(ask the user.*\))?$/, 'secret'],
  [/^the user did not approve (?:running|starting) this command/, 'command'],
];

/** Whether a failed step's error is a refusal the user can lift, and for which path. */
export function recogniseRefusal(error: string | undefined | null): Refusal | null {
  if (!error) return null;
  const first = error.split('\n')[0].trimEnd();
  for (const [re, kind] of REFUSALS) {
    const m = re.exec(first);
    if (m) return { kind, path: m[1] ?? '' };
  }
  return null;
}

export interface RefusalView {
  line: string;
  /** The button's label, or null when already allowed. */
  button: string | null;
  allowed: string | null;
}

export function isRefusalAllowed(c: Conversation, r: Refusal): boolean {
  if (r.kind === 'command') return c.autoApproveCommands;
  const list = r.kind === 'outside' ? c.allowances?.outside : c.allowances?.unlocked;
  return !!list?.includes(r.path);
}

export function refusalView(c: Conversation, r: Refusal): RefusalView {
  const allowed = isRefusalAllowed(c, r);
  switch (r.kind) {
    case 'outside':
      return {
        line: `${PRODUCT_NAME} kept the agent inside the workspace and refused ${r.path}.`,
        button: allowed ? null : `Allow ${r.path} for this conversation`,
        allowed: allowed ? 'Allowed for this conversation.' : null,
      };
    case 'secret':
      return {
        line: `${PRODUCT_NAME}'s secret filter refused ${r.path}.`,
        button: allowed ? null : `Unlock ${r.path} for this conversation`,
        allowed: allowed ? 'Allowed for this conversation.' : null,
      };
    default:
      return {
        line: 'This command was not approved, so it did not run.',
        button: allowed ? null : 'Turn on auto-run for this conversation',
        allowed: allowed
          ? 'Auto-run is on. A guardrail may still ask about this kind of command: the Guardrails button below changes that.'
          : null,
      };
  }
}

/** The draft put in an empty composer once a refusal is lifted. */
export function refusalDraft(r: Refusal): string {
  if (r.kind === 'outside')
    return `I allowed ${r.path} for this conversation. Please try that again.`;
  if (r.kind === 'secret')
    return `I unlocked ${r.path} for this conversation. Please try that again.`;
  return 'I turned on auto-run for this conversation. Please run that command again.';
}

// ---- withdrawn approvals ----

const cut80 = (s: string) => (s.length > 80 ? `${s.slice(0, 80)}…` : s);

export function withdrawalNotice(edits: PendingEdit[], commands: PendingCommand[]): string {
  const items = [
    ...edits.map((e) => `the edit to \`${e.path}\``),
    ...commands.map((c) => `\`${cut80(c.command)}\``),
  ];
  const n = items.length;
  return (
    `The turn ended with ${n === 1 ? 'an approval' : `${n} approvals`} still open (${items.join(', ')}); ` +
    `${n === 1 ? 'it was' : 'they were'} withdrawn, and nothing was applied or run. Ask again to have it proposed again.`
  );
}

// ---- editor context ----

export interface DiagnosticEntry {
  path: string;
  line: number;
  column: number;
  severity: number | string;
  message: string;
  source?: string | null;
}

export interface EditorContext {
  activeFile: string | null;
  selection: null;
  openFiles: string[];
  dirtyFiles: string[];
  diagnostics: {
    path: string;
    line: number;
    column: number;
    severity: string;
    message: string;
    source: string | null;
  }[];
}

const SEVERITIES = ['error', 'warning', 'information', 'hint'];

/** A path relative to the root with "/" separators; outside the root it stays absolute. */
export function contextPath(root: string | null, path: string): string {
  const p = path.replace(/\\/g, '/');
  if (!root) return p;
  const r = root.replace(/\\/g, '/').replace(/\/+$/, '');
  const prefix = `${r}/`;
  return p.toLowerCase().startsWith(prefix.toLowerCase()) ? p.slice(prefix.length) : p;
}

export function buildEditorContext(
  root: string | null,
  tabs: { path: string; dirty: boolean; scratch?: boolean }[],
  activePath: string | null,
  diagnostics: DiagnosticEntry[],
  isScratch: (path: string) => boolean,
): EditorContext {
  const real = tabs.filter((t) => !t.scratch && !isScratch(t.path));
  const unique = (paths: string[]) => [...new Set(paths)];
  return {
    activeFile: activePath && !isScratch(activePath) ? contextPath(root, activePath) : null,
    selection: null,
    openFiles: unique(real.map((t) => contextPath(root, t.path))),
    dirtyFiles: unique(real.filter((t) => t.dirty).map((t) => contextPath(root, t.path))),
    diagnostics: diagnostics.map((d) => ({
      path: contextPath(root, d.path),
      line: d.line,
      column: d.column,
      severity:
        typeof d.severity === 'number'
          ? (SEVERITIES[d.severity - 1] ?? 'error')
          : String(d.severity),
      message: d.message,
      source: d.source ?? null,
    })),
  };
}
