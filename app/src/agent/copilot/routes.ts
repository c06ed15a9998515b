// How each file a Tolvar question is about goes to Copilot, and how they are split into messages:
// Copilot takes at most 20 attachments a message and disables Send past some length, so inline
// text is kept to 24,000 characters a message and 8000 a file.

import type { LedgerDecision } from './ledger';

export const FILES_PER_CONVERSATION = 60;
export const ATTACHMENTS_PER_MESSAGE = 20;
export const INLINE_CHARS_PER_MESSAGE = 24_000;
export const INLINE_CHARS_PER_FILE = 8000;
export const MESSAGE_CHARS = 40_000;
export const NEED_ROUNDS = 2;

export type FileRoad = 'withheld' | 'held' | 'mirror' | 'attach' | 'stage' | 'inline';

export interface PlannedFile {
  rel: string;
  size: number;
  mtimeMs: number;
  decision: LedgerDecision;
  road: FileRoad;
  /** Why it is withheld, or why it is not named in OneDrive. */
  why?: string;
  /** Its path in the OneDrive copy, when it is named there. */
  cloud?: string;
}

export interface RouteFacts {
  secret: boolean;
  oneDrive: boolean;
  accepted: boolean;
}

export function routeOf(size: number, decision: LedgerDecision, f: RouteFacts): FileRoad {
  if (f.secret) return 'withheld';
  if (decision.kind === 'held') return 'held';
  if (f.oneDrive) return 'mirror';
  if (f.accepted) return 'attach';
  return size > INLINE_CHARS_PER_FILE ? 'stage' : 'inline';
}

export interface Picked {
  rel: string;
  forced: boolean;
}

export interface Budgeted {
  send: string[];
  deferred: { rel: string; why: string }[];
}

export const deferredWhy = (rel: string) =>
  `this conversation already has its ${FILES_PER_CONVERSATION} files — say \`NEED: ${rel}\` if this is the one the question is about`;

/**
 * Files already sent are carried and forced files always go; the others go while the conversation
 * has sent fewer than 60 files.
 */
export function budget(picked: Picked[], alreadySent: ReadonlySet<string>): Budgeted {
  const out: Budgeted = { send: [], deferred: [] };
  let count = alreadySent.size;
  for (const p of picked) {
    if (alreadySent.has(p.rel)) out.send.push(p.rel);
    else if (p.forced || count < FILES_PER_CONVERSATION) {
      out.send.push(p.rel);
      count += 1;
    } else out.deferred.push({ rel: p.rel, why: deferredWhy(p.rel) });
  }
  return out;
}

export interface Batch {
  index: number;
  attach: PlannedFile[];
  inline: PlannedFile[];
}

/** Splits the uploads and the inline files into messages; at least one message. */
export function planBatches(files: PlannedFile[], treeFile: boolean): Batch[] {
  const uploads = files.filter((f) => f.road === 'attach' || f.road === 'stage');
  const inline = files.filter((f) => f.road === 'inline');
  const attachGroups: PlannedFile[][] = [];
  let room = ATTACHMENTS_PER_MESSAGE - (treeFile ? 1 : 0);
  let group: PlannedFile[] = [];
  for (const f of uploads) {
    if (group.length >= room) {
      attachGroups.push(group);
      group = [];
      room = ATTACHMENTS_PER_MESSAGE;
    }
    group.push(f);
  }
  if (group.length) attachGroups.push(group);
  const inlineGroups: PlannedFile[][] = [];
  let chars = 0;
  group = [];
  for (const f of inline) {
    const n = Math.min(f.size, INLINE_CHARS_PER_FILE);
    if (group.length && chars + n > INLINE_CHARS_PER_MESSAGE) {
      inlineGroups.push(group);
      group = [];
      chars = 0;
    }
    group.push(f);
    chars += n;
  }
  if (group.length) inlineGroups.push(group);
  const count = Math.max(1, attachGroups.length, inlineGroups.length);
  return Array.from({ length: count }, (_, i) => ({
    index: i + 1,
    attach: attachGroups[i] ?? [],
    inline: inlineGroups[i] ?? [],
  }));
}

export function messageTooLong(length: number): string | null {
  if (length <= MESSAGE_CHARS) return null;
  return `The message came to ${length} characters, past the ${MESSAGE_CHARS} this relay will send. Copilot disables Send above some length and does not say so, so this is refused here rather than discovered as a dead turn. Ask something narrower, or open the files you mean.`;
}

/** The timeline's plan note: messages, and the files per route. */
export function planNote(files: PlannedFile[], batches: Batch[]): string {
  const counts = new Map<FileRoad, number>();
  for (const f of files) counts.set(f.road, (counts.get(f.road) ?? 0) + 1);
  const parts = [...counts].map(([road, n]) => `${n} ${road}`);
  return `${batches.length} message${batches.length === 1 ? '' : 's'} (at most ${ATTACHMENTS_PER_MESSAGE} attachments each)${parts.length ? `: ${parts.join(', ')}` : ''}`;
}
