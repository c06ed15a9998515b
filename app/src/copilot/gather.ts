// "Send to Copilot": what of the editor goes, how, and what is held back and why. Everything here
// is worked out before anything is sent, so the preview shows exactly what leaves the machine.

import { baseName } from '../paths';
import { isWithin } from '../stores/workspaceStore';
import { isSecretBearingPath } from '../agent/tolvar/gathered';
import { accepts, type AcceptedTypes } from './acceptedTypes';

/** Copilot takes this many files in one message. */
export const ATTACH_LIMIT = 20;

export const UNSAVED_ACTIVE = 'unsaved — this is the buffer, not the copy on disk';
export const UNSAVED_OTHER = 'unsaved — the copy on disk is not what you see';
export const SECRET_REASON = 'looks like it carries a secret';
export const OUTSIDE_REASON = 'outside the open folder — only its files go';
export const OVER_LIMIT_REASON = `over the ${ATTACH_LIMIT}-file limit`;

export interface GatherTab {
  path: string;
  dirty: boolean;
  scratch?: boolean;
}

export interface GatherInput {
  root: string | null;
  /** The open tabs, the active pane's first. */
  tabs: GatherTab[];
  activePath: string | null;
  selection: { path: string; from: number; to: number; startLine: number; endLine: number } | null;
  /** The text a tab holds now (the buffer when unsaved). */
  text(path: string): string;
  isScratch(path: string): boolean;
  types: AcceptedTypes;
}

export interface SendAttachment {
  path: string;
  rel: string;
  bytes: number;
  /** The file's text, for the fallback that puts it in the message. */
  text: string;
}

export type SendItemMark = 'selection' | 'list' | 'text';

export interface SendTextItem {
  mark: SendItemMark;
  path: string;
  note: string;
  bytes: number;
}

export interface HeldBack {
  path: string;
  reason: string;
}

export interface SendContext {
  workspace: string;
  selection: { rel: string; startLine: number; endLine: number } | null;
  attachments: SendAttachment[];
  /** Files that travel as text in the message. */
  texts: { rel: string; note: string; text: string }[];
  /** Every open file in the order gathered, relative to the folder. */
  order: string[];
  items: SendTextItem[];
  heldBack: HeldBack[];
  overLimit: number;
  /** A file goes as text only because the upload control does not take its type. */
  byType: boolean;
  /** The message typed into Copilot, the uploads beside it. */
  message: string;
}

export const byteSize = (text: string) => new TextEncoder().encode(text).length;

/** A fence that no run of backticks inside the text can close. */
function fenced(text: string, lang = ''): string {
  const longest = Math.max(2, ...(text.match(/`+/g) ?? []).map((run) => run.length));
  const fence = '`'.repeat(longest + 1);
  return `${fence}${lang}\n${text}${text.endsWith('\n') ? '' : '\n'}${fence}`;
}

const extension = (path: string) => {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
};

export function relativeTo(root: string | null, path: string): string {
  if (!root || !isWithin(root, path) || path === root) return path;
  return path.slice(root.replace(/\/+$/, '').length + 1);
}

const typeNote = (path: string) => {
  const ext = extension(path);
  return ext
    ? `sent as text — Copilot does not take .${ext} files as uploads`
    : 'sent as text — Copilot does not take files without an extension as uploads';
};

/** The block a file takes in the message when it travels as text. */
export function fileBlock(rel: string, note: string, text: string): string {
  return `${rel}${note ? ` (${note})` : ''}\n${fenced(text, extension(rel))}`;
}

function workspaceLine(workspace: string): string {
  return `Workspace: ${workspace}`;
}

/** Gathers the active pane's context for Copilot. */
export function gatherSend(input: GatherInput): SendContext {
  const { root } = input;
  const workspace = root ? baseName(root) : 'no folder open';
  const sel = input.selection;
  if (sel && sel.path === input.activePath && !input.isScratch(sel.path)) {
    const rel = relativeTo(root, sel.path);
    if (!isSecretBearingPath(rel) && !isSecretBearingPath(sel.path)) {
      const chosen = input.text(sel.path).slice(sel.from, sel.to);
      const lines = `${sel.startLine}–${sel.endLine}`;
      const block = `Selection from ${rel} (lines ${lines})\n${fenced(chosen, extension(rel))}`;
      return {
        workspace,
        selection: { rel, startLine: sel.startLine, endLine: sel.endLine },
        attachments: [],
        texts: [],
        order: [rel],
        items: [{ mark: 'selection', path: rel, note: `lines ${lines}`, bytes: byteSize(block) }],
        heldBack: [],
        overLimit: 0,
        byType: false,
        message: `${workspaceLine(workspace)}\n\n${block}`,
      };
    }
  }

  const seen = new Set<string>();
  const ordered: GatherTab[] = [];
  const active = input.tabs.find((t) => t.path === input.activePath);
  for (const tab of active ? [active, ...input.tabs] : input.tabs) {
    if (seen.has(tab.path)) continue;
    seen.add(tab.path);
    ordered.push(tab);
  }

  const attachments: SendAttachment[] = [];
  const texts: { rel: string; note: string; text: string }[] = [];
  const heldBack: HeldBack[] = [];
  let overLimit = 0;
  let byType = false;
  for (const tab of ordered) {
    if (tab.scratch || input.isScratch(tab.path)) continue;
    const rel = relativeTo(root, tab.path);
    const isActive = tab.path === input.activePath;
    if (isSecretBearingPath(rel) || isSecretBearingPath(tab.path)) {
      heldBack.push({ path: rel, reason: SECRET_REASON });
    } else if (!root || !isWithin(root, tab.path)) {
      heldBack.push({ path: rel, reason: OUTSIDE_REASON });
    } else if (tab.dirty && !isActive) {
      heldBack.push({ path: rel, reason: UNSAVED_OTHER });
    } else if (tab.dirty) {
      texts.push({ rel, note: UNSAVED_ACTIVE, text: input.text(tab.path) });
    } else if (!accepts(input.types, tab.path)) {
      byType = true;
      texts.push({ rel, note: typeNote(tab.path), text: input.text(tab.path) });
    } else if (attachments.length >= ATTACH_LIMIT) {
      overLimit += 1;
      heldBack.push({ path: rel, reason: OVER_LIMIT_REASON });
    } else {
      const text = input.text(tab.path);
      attachments.push({ path: tab.path, rel, bytes: byteSize(text), text });
    }
  }

  const ctx: SendContext = {
    workspace,
    selection: null,
    attachments,
    texts,
    order: ordered.map((t) => relativeTo(root, t.path)),
    items: [],
    heldBack,
    overLimit,
    byType,
    message: '',
  };
  return recompose(ctx);
}

/**
 * The message and its items for the files as they stand: with `inline`, the uploads travel as
 * text in the message instead (the same bytes leave either way).
 */
export function recompose(ctx: SendContext, inline = false): SendContext {
  if (ctx.selection) return ctx;
  const texts = inline
    ? [
        ...ctx.texts,
        ...ctx.attachments.map((a) => ({ rel: a.rel, note: 'sent as text', text: a.text })),
      ]
    : ctx.texts;
  const attachments = inline ? [] : ctx.attachments;
  const items: SendTextItem[] = [];
  const parts = [workspaceLine(ctx.workspace)];
  const sent = new Set([...texts.map((t) => t.rel), ...attachments.map((a) => a.rel)]);
  const inOrder = ctx.order.filter((r) => sent.has(r));
  if (inOrder.length > 0) {
    const list = `Open files (the first is the one in front):\n${inOrder.map((r) => `- ${r}`).join('\n')}`;
    parts.push(list);
    items.push({ mark: 'list', path: '', note: 'the open tabs', bytes: byteSize(list) });
  }
  if (attachments.length > 0)
    parts.push(`Attached files:\n${attachments.map((a) => `- ${a.rel}`).join('\n')}`);
  for (const t of texts) {
    const block = fileBlock(t.rel, t.note, t.text);
    parts.push(block);
    items.push({ mark: 'text', path: t.rel, note: t.note, bytes: byteSize(block) });
  }
  const message = sent.size === 0 ? '' : parts.join('\n\n');
  return { ...ctx, texts, attachments, items, message };
}

/** The context with one upload withheld for `reason`: it goes neither as a file nor as text. */
export function withheld(ctx: SendContext, path: string, reason: string): SendContext {
  const gone = ctx.attachments.find((a) => a.path === path || a.rel === path);
  if (!gone) return ctx;
  return recompose({
    ...ctx,
    attachments: ctx.attachments.filter((a) => a !== gone),
    heldBack: [...ctx.heldBack, { path: gone.rel, reason }],
  });
}

/** The notice when there is nothing to send, or null when something goes. */
export function nothingToSend(ctx: SendContext): string | null {
  if (ctx.message) return null;
  if (ctx.heldBack.length === 0) return 'Nothing to send — open a file, or select some text.';
  const reasons = ctx.heldBack.slice(0, 3).map((h) => `${h.path} (${h.reason})`);
  return `Nothing to send — everything open was held back: ${reasons.join('; ')}`;
}
