// The workspace brief every Tolvar turn reads: .qzv/project.md and the participants' guidance,
// else an older TOLVAR.md at the root, with the learnings, and what a brief says about the
// workspace's own products.

import { errorText } from '../ipc/bridge';
import { fs } from '../ipc/commands';
import { logEvent } from '../ipc/devlog';
import { LEARNINGS_MD, LEGACY_BRIEF, PROJECT_MD, QZV, TOLVAR_MD } from './qzvFolder';

export interface ComposedBrief {
  raw: string;
  sources: { rel: string; chars: number }[];
  fromLegacy: boolean;
  ignored: string[];
  learnings: string;
  stale?: string;
}

export const emptyBrief = (): ComposedBrief => ({
  raw: '',
  sources: [],
  fromLegacy: false,
  ignored: [],
  learnings: '',
});

const LEARNINGS_WINDOW = 4000;

/** The learnings' last 4000 characters from a line start, with a note of what was left out. */
export function learningsWindow(text: string): string {
  if (text.length <= LEARNINGS_WINDOW) return text;
  const cutAt = text.length - LEARNINGS_WINDOW;
  const nl = text.indexOf('\n', cutAt);
  const start = nl < 0 ? cutAt : nl + 1;
  return `[${start} characters of older learnings not carried; read_file ${LEARNINGS_MD} for them]\n${text.slice(start)}`;
}

interface Read {
  text: string;
  mtimeMs: number;
}

export function composeBrief(files: {
  project: Read | null;
  tolvar: Read | null;
  legacy: Read | null;
  learnings: Read | null;
}): ComposedBrief {
  const out = emptyBrief();
  const project = files.project?.text.trim() ?? '';
  const tolvar = files.tolvar?.text.trim() ?? '';
  const legacy = files.legacy?.text.trim() ?? '';
  if (project || tolvar) {
    out.raw = [project, tolvar].filter(Boolean).join('\n\n');
    if (project) out.sources.push({ rel: PROJECT_MD, chars: project.length });
    if (tolvar) out.sources.push({ rel: TOLVAR_MD, chars: tolvar.length });
    if (legacy) out.ignored.push(LEGACY_BRIEF);
  } else if (legacy) {
    out.raw = legacy;
    out.fromLegacy = true;
    out.sources.push({ rel: LEGACY_BRIEF, chars: legacy.length });
  }
  const learnings = files.learnings?.text.trim() ?? '';
  if (learnings) {
    out.sources.push({ rel: LEARNINGS_MD, chars: learnings.length });
    out.learnings = learningsWindow(learnings);
  }
  const clean = (t: string) => t.replace(/\r/g, '').trim();
  if (
    files.project &&
    files.legacy &&
    files.legacy.mtimeMs - files.project.mtimeMs > 1000 &&
    clean(files.legacy.text) !== clean(files.project.text)
  ) {
    out.stale = `${LEGACY_BRIEF} was edited after ${PROJECT_MD}, and agents read ${PROJECT_MD}`;
  }
  return out;
}

/** The notice a Tolvar conversation shows once when the two briefs disagree. */
export const twoBriefsNotice = (stale: string) =>
  `**This workspace has two briefs, and they disagree.** ${stale} — the \`${QZV}/\` brief wins as a whole, so whatever changed in ${LEGACY_BRIEF} reaches no participant. Copy it across, or delete ${LEGACY_BRIEF}.`;

export async function readBrief(root: string): Promise<ComposedBrief> {
  const rels = [PROJECT_MD, TOLVAR_MD, LEGACY_BRIEF, LEARNINGS_MD];
  const base = root.replace(/\/+$/, '');
  try {
    const stats = await fs.stat(rels.map((r) => `${base}/${r}`));
    const read = async (i: number): Promise<Read | null> => {
      const s = stats[i];
      if (!s?.exists || s.isDir) return null;
      return { text: String((await fs.read(`${base}/${rels[i]}`)) ?? ''), mtimeMs: s.mtimeMs };
    };
    return composeBrief({
      project: await read(0),
      tolvar: await read(1),
      legacy: await read(2),
      learnings: await read(3),
    });
  } catch (error) {
    logEvent('agent', 'warn', `project context could not be read: ${errorText(error)}`);
    return emptyBrief();
  }
}

export function describeSources(b: ComposedBrief): string {
  if (!b.sources.length)
    return `no project context — neither ${PROJECT_MD} nor ${LEGACY_BRIEF} is present`;
  let text = `project context from ${b.sources.map((s) => `${s.rel} (${s.chars} chars)`).join(' + ')}`;
  if (b.ignored.length) text += `; ${b.ignored.join(', ')} ignored — ${QZV} wins`;
  if (b.stale) text += `; ${b.stale}`;
  return text;
}

// ---- parsing ----

export interface ParsedBrief {
  text: string;
  about: string;
  products: string[];
  productText: Record<string, string>;
  chars: number;
  truncated: boolean;
}

const BRIEF_LIMIT = 12000;
const PRODUCT_LINE = /^\s*(?:[-*]\s*|\|\s*)\**([A-Z][\w][\w &.'-]{1,40}?)\**\s*(?:—|–|-|:|\|)/;
const PRODUCT_NAME = /^[A-Z][\w &.'-]{1,40}$/;
const LIST_LINE = /^\s*(?:[-*]|\|)/;

export function parseBrief(raw: string): ParsedBrief {
  const truncated = raw.length > BRIEF_LIMIT;
  const text = truncated
    ? `${raw.slice(0, BRIEF_LIMIT)}\n\n[TOLVAR.md continues; ${raw.length - BRIEF_LIMIT} characters not carried]`
    : raw;
  const lines = raw.split('\n');
  const firstSection = lines.findIndex((l) => /^## \S/.test(l));
  let about = (firstSection < 0 ? lines : lines.slice(0, firstSection))
    .join('\n')
    .replace(/^\s*# [^\n]*\n?/, '')
    .trim();
  if (about.length > 1600) about = `${about.slice(0, 1600)} …`;
  const products: string[] = [];
  const productText: Record<string, string> = {};
  const start = lines.findIndex((l) => /^## product/i.test(l));
  if (start >= 0) {
    let current: string | null = null;
    for (let i = start + 1; i < lines.length && !/^## \S/.test(lines[i]); i++) {
      const line = lines[i];
      const m = PRODUCT_LINE.exec(line);
      if (m) {
        current = m[1].trim();
        if (!PRODUCT_NAME.test(current)) {
          current = null;
          continue;
        }
        if (!products.includes(current)) products.push(current);
        productText[current] = line.trim();
      } else if (current && /^ {2,}\S/.test(line) && !LIST_LINE.test(line)) {
        productText[current] += ` ${line.trim()}`;
      } else current = null;
    }
  }
  return { text, about, products, productText, chars: raw.length, truncated };
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** What the brief says about the products a question names, or ''. */
export function productText(question: string, brief: ParsedBrief): string {
  const named = brief.products.filter((p) =>
    new RegExp(`(?<![\\w])${escape(p)}(?![\\w])`, 'i').test(question),
  );
  if (!named.length) return '';
  return [
    `What this workspace's own brief says about ${named.join(' and ')}:`,
    ...named.map((n) => brief.productText[n] ?? `- ${n}`),
    'The question means this product. Answer about it alone, not other things that share the name.',
  ].join('\n');
}
