// Which files Copilot's upload control takes: its file input's accept attribute, read once per page
// life, else the list Copilot publishes.

import { copilot } from '../../ipc/commands';
import { logEvent } from '../../ipc/devlog';

const PUBLISHED = (
  'js jsx tsx py java cs cpp c h php dart css lua rs pl sql bash sh json xml yaml yml ini config ' +
  'utf8 log docx doc docm pdf txt rtf md html htm pptx ppsm ppt xlsx xls xlsm csv tsv png jpg jpeg ' +
  'gif bmp tiff eml msg loop fluid'
).split(' ');

export interface AcceptList {
  all: boolean;
  exts: Set<string>;
  /** Where the list came from, for the timeline's note. */
  from: 'input' | 'published';
}

/** The accept attribute's entries; null when it names nothing usable. */
export function parseAccept(raw: string): AcceptList | null {
  const entries = raw
    .split(',')
    .map((e) => e.trim().toLowerCase())
    .filter(Boolean);
  if (!entries.length) return null;
  const all = entries.some((e) => e === '*' || e === '*/*' || e === 'text/*');
  const exts = new Set(entries.filter((e) => e.startsWith('.')).map((e) => e.slice(1)));
  if (!all && !exts.size) return null;
  return { all, exts, from: 'input' };
}

export const publishedTypes = (): AcceptList => ({
  all: false,
  exts: new Set(PUBLISHED),
  from: 'published',
});

let once: Promise<AcceptList> | null = null;

export function acceptedTypes(): Promise<AcceptList> {
  once ??= copilot
    .acceptTypes()
    .catch((e: unknown) => `error: ${String(e)}`)
    .then((raw) => {
      const text = typeof raw === 'string' ? raw : '';
      const unusable =
        !text || text === 'no-input' || text === 'no-bridge' || text.startsWith('error');
      const list = unusable ? null : parseAccept(text);
      if (list) return list;
      logEvent(
        'copilot',
        'info',
        `the file input's accept attribute could not be read (${text || 'empty'}) — using the published type list`,
      );
      // A page that had not loaded yet is asked again next time.
      if (text === 'no-bridge' || text.startsWith('error')) once = null;
      return publishedTypes();
    });
  return once;
}

export function accepts(list: AcceptList, path: string): boolean {
  if (list.all) return true;
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 && list.exts.has(name.slice(dot + 1).toLowerCase());
}

/** For tests: forget the page life's reading. */
export function resetAcceptedTypes(): void {
  once = null;
}
