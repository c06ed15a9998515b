// What a planning turn tells Claude about the workspace beyond its brief: the workspace's own
// guidance documents (the root's CLAUDE.md, AGENTS.md and README.md and the rules documents they
// link to in docs/), within a character budget, and the projects that already exist in it. A plan
// made without these rebuilds what is there and ignores the rules the owner wrote down.

import { fs, type WorkspaceTreeNode } from '../../ipc/commands';
import { joinPath } from '../../paths';

const ROOT_GUIDES = ['CLAUDE.md', 'AGENTS.md', 'README.md'];
const DOCS = 'docs';
const DOCS_README = 'docs/README.md';
const MAX_DOCS = 8;
const MAX_ROUNDS = 3;
export const DOC_LIMIT = 12000;
export const GUIDANCE_BUDGET = 36000;
const MAX_HEADINGS = 80;
const MAX_PROJECTS = 80;
const PROJECT_LINE = 140;

const NOT_PROJECTS = new Set([
  'docs',
  'doc',
  'assets',
  'node_modules',
  'target',
  'dist',
  'build',
  'vendor',
  'tmp',
  'temp',
]);
const READMES = ['README.md', 'CLAUDE.md', 'AGENTS.md'];
const PROJECT_MARKERS = [
  ...READMES,
  'package.json',
  'Cargo.toml',
  'pyproject.toml',
  'go.mod',
  'composer.json',
  'manage.py',
  'pom.xml',
  'build.gradle',
];

const GUIDANCE_WORDS = [
  'readme',
  'index',
  'rules',
  'working rules',
  'conventions',
  'guidelines',
  'standards',
  'policies',
  'policy',
  'contributing',
  'project map',
  'map',
];
const SECRET_WORDS = ['secret', 'credential', 'password', 'token', '.env'];

const thousands = (n: number) => n.toLocaleString('en-US');

/** The words of a file name without its extension, split at "-", "_" and spaces. */
const nameWords = (name: string) =>
  name
    .toLowerCase()
    .replace(/\.md$/, '')
    .split(/[-_ ]+/)
    .filter(Boolean);

const hasWords = (words: string[], phrase: string) => {
  const want = phrase.split(' ');
  return words.some((_, i) => want.every((w, j) => words[i + j] === w));
};

/** Whether a linked path names a guidance document: a Markdown file directly inside docs/. */
export function isGuidanceDoc(rel: string): boolean {
  const m = /^docs\/([^/]+\.md)$/i.exec(rel);
  if (!m) return false;
  const name = m[1].toLowerCase();
  if (SECRET_WORDS.some((w) => name.includes(w))) return false;
  const words = nameWords(name);
  return GUIDANCE_WORDS.some((w) => hasWords(words, w));
}

/** A workspace-relative path without "." segments; null when ".." leaves the root. */
function normalise(path: string): string | null {
  const out: string[] = [];
  for (const piece of path.split('/')) {
    if (!piece || piece === '.') continue;
    if (piece === '..') {
      if (!out.length) return null;
      out.pop();
    } else out.push(piece);
  }
  return out.join('/');
}

/**
 * The guidance documents a document links to: Markdown links to a ".md" file and back-quoted
 * ".md" names (both resolved against the linking file's folder), and mentions of Markdown files
 * in docs/ (from the root). Only those `isGuidanceDoc` accepts, in the order they appear.
 */
export function guidanceLinks(text: string, from: string): string[] {
  const dir = from.includes('/') ? from.slice(0, from.lastIndexOf('/')) : '';
  const found: { at: number; rel: string | null }[] = [];
  const relative = (target: string) => {
    if (/^[a-z][a-z0-9+.-]*:/i.test(target)) return null;
    return target.startsWith('/') ? normalise(target) : normalise(`${dir}/${target}`);
  };
  for (const m of text.matchAll(/\]\(\s*<?([^)\s>#]+\.md)(?:#[^)\s>]*)?>?(?:\s+"[^"]*")?\s*\)/gi))
    found.push({ at: m.index ?? 0, rel: relative(m[1]) });
  for (const m of text.matchAll(/`([^`\s]+\.md)`/gi))
    found.push({ at: m.index ?? 0, rel: relative(m[1]) });
  for (const m of text.matchAll(/(?:^|[\s("'[])(?:\.\/)?(docs\/[\w.-]+\.md)\b/gim))
    found.push({ at: m.index ?? 0, rel: normalise(m[1]) });
  const out: string[] = [];
  for (const f of found.sort((a, b) => a.at - b.at)) {
    if (f.rel && isGuidanceDoc(f.rel) && !out.includes(f.rel)) out.push(f.rel);
  }
  return out;
}

/** Rank of a guidance document in the order they are carried (ties keep their order). */
function rank(rel: string): number {
  if (!rel.includes('/')) return 0;
  const words = nameWords(rel.slice(rel.lastIndexOf('/') + 1));
  if (
    words.some((w) =>
      ['rules', 'conventions', 'guidelines', 'standards', 'contributing'].includes(w),
    ) ||
    words.some((w) => w.startsWith('polic'))
  )
    return 1;
  if (words.includes('readme') || words.includes('index')) return 2;
  return 3;
}

export function orderDocs<T extends { path: string }>(docs: T[]): T[] {
  return docs
    .map((d, i) => ({ d, i }))
    .sort((a, b) => rank(a.d.path) - rank(b.d.path) || a.i - b.i)
    .map((x) => x.d);
}

/** Heading lines (one to four number signs) outside code fences, from offset `from` on. */
function headingsAfter(text: string, from: number): string[] {
  const out: string[] = [];
  let fence = false;
  let at = 0;
  for (const line of text.split('\n')) {
    const start = at;
    at += line.length + 1;
    if (/^\s*(```|~~~)/.test(line)) {
      fence = !fence;
      continue;
    }
    if (!fence && start >= from && /^#{1,4}\s+\S/.test(line)) out.push(line.trimEnd());
  }
  return out;
}

export interface CarriedDoc {
  path: string;
  length: number;
  carried: number;
  /** The header line, the text carried and, when cut, the note of what was not. */
  text: string;
}

/** One document carried up to `limit` characters, cut at a blank line where one is late enough. */
export function carryDoc(path: string, text: string, limit: number): CarriedDoc {
  const length = text.length;
  if (length <= limit) {
    const header = `=== ${path} (${thousands(length)} chars, whole) ===`;
    return { path, length, carried: length, text: `${header}\n${text.replace(/\s+$/, '')}` };
  }
  let cut = -1;
  for (const m of text.slice(0, limit).matchAll(/\n[ \t]*\n/g)) cut = m.index ?? cut;
  if (cut < limit / 2) cut = limit;
  const headings = headingsAfter(text, cut);
  const lines = [
    `=== ${path} (${thousands(length)} chars; ${thousands(cut)} carried) ===`,
    text.slice(0, cut).replace(/\s+$/, ''),
    `[${path} continues: ${thousands(length - cut)} more characters not carried — read_file it before relying on a section below.${headings.length ? ' Its remaining headings:' : ''}]`,
    ...headings.slice(0, MAX_HEADINGS),
  ];
  if (headings.length > MAX_HEADINGS)
    lines.push(`[…and ${headings.length - MAX_HEADINGS} more headings]`);
  return { path, length, carried: cut, text: lines.join('\n') };
}

/** The documents in carrying order, each within what is left of the budget. */
export function carryGuidance(docs: { path: string; text: string }[]): CarriedDoc[] {
  let left = GUIDANCE_BUDGET;
  return orderDocs(docs).map((d) => {
    const carried = carryDoc(d.path, d.text, Math.min(DOC_LIMIT, left));
    left -= carried.carried;
    return carried;
  });
}

const plain = (line: string) =>
  line
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/(\*\*|__)(.+?)\1/g, '$2')
    .replace(/\*(\S(?:[^*]*\S)?)\*/g, '$1')
    .replace(/(^|[^\w])_(\S(?:[^_]*\S)?)_(?!\w)/g, '$1$2')
    .replace(/`/g, '')
    .trim();

/** A project's line: its README's first heading and first plain paragraph line. */
export function projectLine(readme: string): string {
  let heading = '';
  let paragraph = '';
  let fence = false;
  let comment = false;
  for (const raw of readme.replace(/\r/g, '').split('\n')) {
    const line = raw.trim();
    if (/^(```|~~~)/.test(line)) {
      fence = !fence;
      continue;
    }
    if (fence || !line) continue;
    if (comment || line.startsWith('<!--')) {
      comment = !line.includes('-->');
      continue;
    }
    const h = /^(#{1,6})\s+(.*?)\s*#*\s*$/.exec(line);
    if (h) {
      if (!heading && h[1].length <= 3) heading = plain(h[2]);
      if (heading && paragraph) break;
      continue;
    }
    if (paragraph) continue;
    // Badges, images, rules, tables and HTML are page furniture, not a description.
    if (/^(\[!\[|!\[|<|\||([-*_])(\s*\2){2,}\s*$)/.test(line)) continue;
    paragraph = plain(line.replace(/^>\s*/, ''));
    if (heading) break;
  }
  const joined = [heading, paragraph].filter(Boolean).join(' — ');
  return joined.length > PROJECT_LINE ? `${joined.slice(0, PROJECT_LINE - 1)}…` : joined;
}

interface Folder {
  rel: string;
  files: string[];
  subfolders: Folder[];
}

const childFolder = (node: WorkspaceTreeNode, rel: string): Folder => ({
  rel,
  files: (node.children ?? []).filter((c) => !c.is_dir).map((c) => c.name),
  subfolders: (node.children ?? [])
    .filter((c) => c.is_dir && !c.name.startsWith('.') && !NOT_PROJECTS.has(c.name))
    .map((c) => ({
      rel: `${rel}/${c.name}`,
      files: (c.children ?? []).filter((x) => !x.is_dir).map((x) => x.name),
      subfolders: [],
    })),
});

/** The root's folders that may hold projects, with the file names the tree shows in them. */
function projectFolders(tree: WorkspaceTreeNode | null): Folder[] {
  return (tree?.children ?? [])
    .filter((c) => c.is_dir && !c.name.startsWith('.') && !NOT_PROJECTS.has(c.name))
    .map((c) => childFolder(c, c.name));
}

const markersOf = (f: Folder) =>
  PROJECT_MARKERS.filter((m) => f.files.includes(m)).map((m) => `${f.rel}/${m}`);

export interface Estate {
  /** What goes into the brief; '' when there is nothing to say. */
  text: string;
  /** The brief step's note of what was read. */
  note: string;
}

export const EMPTY_ESTATE_NOTE =
  'the workspace is empty — no guidance to read, no projects to list; the plan starts from nothing';
const NOTHING_NOTE =
  'no workspace guidance found (no CLAUDE.md, AGENTS.md, README.md or docs/ rules) and no projects';

export function estateText(docs: CarriedDoc[], projects: { rel: string; line: string }[]): string {
  const parts: string[] = [];
  if (docs.length) {
    parts.push(
      "WORKSPACE GUIDANCE (this workspace's own documents, read by Tolvar for this plan. Its rules bind the plan; cite them by file and heading exactly as written here):",
      ...docs.map((d) => `${d.text}\n`),
    );
  }
  if (projects.length) {
    parts.push(
      'EXISTING PROJECTS in this workspace (folder — the first line of its README). Check these before proposing anything new; read_file a README to see what it covers:',
      ...projects.slice(0, MAX_PROJECTS).map((p) => `- ${p.rel}${p.line ? ` — ${p.line}` : ''}`),
    );
    if (projects.length > MAX_PROJECTS)
      parts.push(`- …and ${projects.length - MAX_PROJECTS} more; list_files shows them`);
  }
  return parts.join('\n').replace(/\s+$/, '');
}

export function estateNote(docs: CarriedDoc[], projects: number): string {
  if (!docs.length && !projects) return NOTHING_NOTE;
  const sources = docs.map((d) =>
    d.carried === d.length
      ? `${d.path} (${thousands(d.length)} chars)`
      : `${d.path} (${thousands(d.carried)} of ${thousands(d.length)} chars)`,
  );
  const listed = `${projects} existing project${projects === 1 ? '' : 's'} listed`;
  return `estate guidance read: ${sources.length ? sources.join(', ') : 'none'}; ${listed}`;
}

/**
 * Reads the estate of a workspace from its tree (the explorer's, which names the files of docs/
 * and of the project folders) with one `fs_stat` over every candidate, then `fs_read` of the
 * documents and the project READMEs. A file that cannot be read is left out.
 */
export async function readEstate(root: string, tree: WorkspaceTreeNode | null): Promise<Estate> {
  const docsNode = (tree?.children ?? []).find((c) => c.is_dir && c.name === DOCS);
  const docFiles = (docsNode?.children ?? [])
    .filter((c) => !c.is_dir && /\.md$/i.test(c.name))
    .map((c) => `${DOCS}/${c.name}`);
  const folders = projectFolders(tree);
  const candidates = [
    ...new Set([
      ...ROOT_GUIDES,
      DOCS_README,
      ...docFiles,
      ...folders.flatMap((f) => [...markersOf(f), ...f.subfolders.flatMap(markersOf)]),
    ]),
  ];
  const stats = await fs.stat(candidates.map((rel) => joinPath(root, rel)));
  const isFile = new Set(candidates.filter((_, i) => stats[i]?.exists && !stats[i].isDir));
  const read = async (rel: string) => {
    try {
      const text = await fs.read(joinPath(root, rel));
      return typeof text === 'string' ? text : null;
    } catch {
      return null;
    }
  };

  const docs: { path: string; text: string }[] = [];
  const seen = new Set<string>();
  let round = ROOT_GUIDES.filter((r) => isFile.has(r));
  // Without a root guide the first round links to nothing, so docs/README.md is the one tried.
  if (!round.length && isFile.has(DOCS_README)) round = [DOCS_README];
  for (let n = 0; n < MAX_ROUNDS && round.length; n++) {
    const batch = round.filter((r) => !seen.has(r)).slice(0, MAX_DOCS - docs.length);
    batch.forEach((r) => seen.add(r));
    const texts = await Promise.all(batch.map(read));
    const links: string[] = [];
    batch.forEach((rel, i) => {
      const text = texts[i];
      if (text === null) return;
      docs.push({ path: rel, text });
      for (const l of guidanceLinks(text, rel)) if (!links.includes(l)) links.push(l);
    });
    round = links.filter((l) => isFile.has(l) && !seen.has(l));
    if (n === 0 && !links.length && isFile.has(DOCS_README) && !seen.has(DOCS_README))
      round = [DOCS_README];
    if (docs.length >= MAX_DOCS) break;
  }

  const listed: Folder[] = [];
  for (const f of folders) {
    const holding = f.subfolders.filter((s) => markersOf(s).some((m) => isFile.has(m)));
    if (holding.length) listed.push(...holding);
    else if (markersOf(f).some((m) => isFile.has(m))) listed.push(f);
  }
  const projects = await Promise.all(
    listed.slice(0, MAX_PROJECTS).map(async (f) => {
      const readme = READMES.map((r) => `${f.rel}/${r}`).find((r) => isFile.has(r));
      const text = readme ? await read(readme) : null;
      return { rel: f.rel, line: text ? projectLine(text) : '' };
    }),
  );
  for (const f of listed.slice(MAX_PROJECTS)) projects.push({ rel: f.rel, line: '' });
  const carried = carryGuidance(docs);
  return { text: estateText(carried, projects), note: estateNote(carried, projects.length) };
}
