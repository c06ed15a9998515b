// Which files Copilot's upload control takes. The file input's own accept attribute is the
// authority, read once per page life; when it cannot be read the published list stands in.

import { copilot } from '../ipc/commands';
import { logEvent } from '../ipc/devlog';

export const PUBLISHED_TYPES = (
  'js jsx tsx py java cs cpp c h php dart css lua rs pl sql bash sh json xml yaml yml ini config ' +
  'utf8 log docx doc docm pdf txt rtf md html htm pptx ppsm ppt xlsx xls xlsm csv tsv png jpg ' +
  'jpeg gif bmp tiff eml msg loop fluid'
)
  .split(' ')
  .map((ext) => `.${ext}`);

export interface AcceptedTypes {
  /** The entries as read (or the published list). */
  entries: string[];
  /** True when read off the page's own file input. */
  fromPage: boolean;
}

const EVERYTHING = new Set(['*', '*/*', 'text/*']);

/** The accept attribute's entries, or null when the answer is not a usable list. */
export function parseAccept(raw: unknown): string[] | null {
  if (typeof raw !== 'string') return null;
  const text = raw.trim().replace(/^"|"$/g, '');
  if (!text || text === 'no-input' || text === 'no-bridge' || text.startsWith('error')) return null;
  const entries = text
    .split(',')
    .map((e) => e.trim().toLowerCase())
    .filter(Boolean);
  return entries.length ? entries : null;
}

/** Whether a file of this name is taken as an upload. */
export function accepts(types: AcceptedTypes, path: string): boolean {
  if (types.entries.some((e) => EVERYTHING.has(e))) return true;
  const name = path.slice(path.lastIndexOf('/') + 1).toLowerCase();
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return false;
  const ext = name.slice(dot);
  return types.entries.includes(ext);
}

let cached: AcceptedTypes | null = null;

/** Forgets the page's answer: a new page life reads the attribute again. */
export function forgetAcceptedTypes(): void {
  cached = null;
}

/** The types, read from the page the first time it answers, else the published list. */
export async function acceptedTypes(paneOpen: boolean): Promise<AcceptedTypes> {
  if (cached) return cached;
  let raw: unknown = 'no pane';
  if (paneOpen) raw = await copilot.acceptTypes().catch((e: unknown) => `error: ${String(e)}`);
  const entries = parseAccept(raw);
  if (entries) {
    cached = { entries, fromPage: true };
    return cached;
  }
  const said = typeof raw === 'string' && raw.trim() ? raw.trim() : 'empty';
  logEvent(
    'copilot',
    'warn',
    `the file input's accept attribute could not be read (${said}) — using the published type list`,
  );
  return { entries: PUBLISHED_TYPES, fromPage: false };
}
