// The workspace's context folder, .qzv/: its layout, whether .gitignore keeps its derived half out
// of the repository, what an older layout leaves to move, and the set-up that creates it. The
// authored files belong in the repository; only local/ is ignored, because it may hold data
// fetched from live systems.

import { errorText } from '../ipc/bridge';
import { fs } from '../ipc/commands';
import { logEvent } from '../ipc/devlog';
import { PRODUCT_NAME } from '../workbench/title';

export const QZV = '.qzv';
export const PROJECT_MD = '.qzv/project.md';
export const TOLVAR_MD = '.qzv/quorvane/tolvar.md';
export const LEARNINGS_MD = '.qzv/quorvane/learnings.md';
export const LOCAL_DIR = '.qzv/quorvane/local/';
export const LEGACY_BRIEF = 'TOLVAR.md';
export const IGNORE_LINE = '.qzv/*/local/';

export type IgnoreState = 'no-gitignore' | 'whole-folder-ignored' | 'covered' | 'missing-line';

const WHOLE = ['.qzv', '.qzv/', '/.qzv', '/.qzv/', '.qzv/**'];
const COVERED = [
  '.qzv/*/local/',
  '.qzv/*/local',
  '/.qzv/*/local/',
  '/.qzv/*/local',
  '.qzv/**/local/',
  '.qzv/**/local',
];

export function ignoreState(gitignore: string | null): IgnoreState {
  if (gitignore === null) return 'no-gitignore';
  const lines = gitignore
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith('#'));
  if (lines.some((l) => WHOLE.includes(l))) return 'whole-folder-ignored';
  if (lines.some((l) => COVERED.includes(l))) return 'covered';
  return 'missing-line';
}

const IGNORE_BLOCK = [
  '# Quorvane project context. Everything NOT under a local/ directory in',
  '# .qzv/ is authored and belongs in the repo; local/ is derived, per-machine,',
  '# and may hold data fetched from a live system, so it must stay out.',
  IGNORE_LINE,
].join('\n');

/** A .gitignore with the rule added (a new file when there was none). */
export function withIgnoreLine(gitignore: string | null): string {
  if (gitignore === null || !gitignore.trim()) return `${IGNORE_BLOCK}\n`;
  return `${gitignore.replace(/\s+$/, '')}\n\n\n${IGNORE_BLOCK}\n`;
}

export interface Migration {
  from: string;
  to: string;
  why: string;
  sensitive?: boolean;
}

export interface Survey {
  has: {
    project: boolean;
    tolvar: boolean;
    legacyBrief: boolean;
    legacyGathered: boolean;
    legacyScratch: boolean;
  };
  folder: boolean;
  ignore: IgnoreState;
  migrations: Migration[];
  needed: boolean;
  empty: boolean;
}

export function migrations(has: Survey['has']): Migration[] {
  const out: Migration[] = [];
  if (has.legacyBrief && !has.project && !has.tolvar) {
    out.push({
      from: LEGACY_BRIEF,
      to: PROJECT_MD,
      why: 'The brief you wrote by hand becomes the workspace brief, kept in one place and read by every leg.',
    });
  }
  if (has.legacyGathered) {
    out.push({
      from: '.tolvar/gathered',
      to: '.qzv/quorvane/local/gathered',
      why: 'Data a leg fetched from a live system. Under local/ it is ignored by git, which is where it has to be.',
      sensitive: true,
    });
  }
  if (has.legacyScratch) {
    out.push({
      from: '.tolvar/scratch',
      to: '.qzv/quorvane/local/scratch',
      why: "A leg's working files. Derived, so they belong in the ignored half.",
    });
  }
  return out;
}

export interface RootEntry {
  name: string;
  isDir: boolean;
}

/** The survey's decision from what exists (pure, for the card and its tests). */
export function surveyFrom(
  has: Survey['has'],
  folder: boolean,
  gitignore: string | null,
  entries: RootEntry[],
  treeTruncated: boolean,
): Survey {
  const ignore = ignoreState(gitignore);
  const moves = migrations(has);
  const empty = !treeTruncated && !entries.some((e) => !e.name.startsWith('.'));
  const brief = has.project || has.tolvar;
  const needed = !empty && (!brief || moves.length > 0 || ignore !== 'covered');
  return { has, folder, ignore, migrations: moves, needed, empty };
}

const join = (root: string, rel: string) => `${root.replace(/\/+$/, '')}/${rel}`;

async function readOrNull(path: string): Promise<string | null> {
  try {
    return String((await fs.read(path)) ?? '');
  } catch {
    return null;
  }
}

export async function survey(
  root: string,
  entries: RootEntry[],
  treeTruncated: boolean,
): Promise<Survey> {
  const rels = [
    PROJECT_MD,
    TOLVAR_MD,
    LEGACY_BRIEF,
    '.tolvar/gathered',
    '.tolvar/scratch',
    QZV,
    '.gitignore',
  ];
  const stats = await fs.stat(rels.map((r) => join(root, r)));
  const exists = (i: number) => stats[i]?.exists === true;
  const has = {
    project: exists(0) && !stats[0].isDir,
    tolvar: exists(1) && !stats[1].isDir,
    legacyBrief: exists(2) && !stats[2].isDir,
    legacyGathered: exists(3),
    legacyScratch: exists(4),
  };
  const gitignore = exists(6) ? await readOrNull(join(root, '.gitignore')) : null;
  return surveyFrom(has, exists(5), gitignore, entries, treeTruncated);
}

// ---- templates ----

export function readmeTemplate(): string {
  return [
    '# `.qzv/`',
    '',
    `Project context for ${PRODUCT_NAME}'s tools: what this workspace is, written down once so`,
    'that they know it without being told again every time.',
    '',
    '**Anything in here that is not under a `local/` directory was written by a',
    'person and belongs in the repository.** `local/` is derived, per-machine, and',
    'may hold data fetched from a live system, so it is gitignored:',
    '',
    '```',
    IGNORE_LINE,
    '```',
    '',
    'Deleting any `local/` directory is always safe — it is rebuilt when needed.',
    '',
    '- `project.md` — what this workspace is. Yours to edit; no tool rewrites it.',
    '- `quorvane/tolvar.md` — products, vocabulary, and where the data actually lives.',
    '- `quorvane/learnings.md` — what the agents learned here, appended only through a diff you review.',
    '',
    'Format version 1.',
    '',
  ].join('\n');
}

export function workspaceJson(folderName: string, version: string): string {
  const record = {
    schema: 1,
    name: folderName,
    tools: ['quorvane'],
    createdBy: `quorvane ${version}`,
  };
  return `${JSON.stringify(record, null, 2)}\n`;
}

export function tolvarTemplate(): string {
  return [
    '# Guidance for quorvane',
    '',
    'What the agents should know that the code does not say.',
    '',
    '## Products',
    '',
    '_A name listed here is one Tolvar treats as OURS, so leave this section empty_',
    '_rather than guessing — a wrong name sends questions down the wrong road_',
    '_silently._',
    '',
    'One line each, in the form:',
    '- **Name** — https://example.test — what it is; where its data lives',
    '',
    '## Vocabulary',
    '',
    '_Words that mean something particular here._',
    '',
  ].join('\n');
}

const LEFT_OUT = new Set([
  '.git',
  '.hg',
  '.svn',
  'node_modules',
  'target',
  'dist',
  'build',
  '.venv',
  '__pycache__',
  '.idea',
  '.vscode',
  '.qzv',
  '.tolvar',
  '.next',
  'vendor',
]);

/** The opening of a guidance file: before the first "## " line, without its title, in whole paragraphs. */
export function opening(text: string): string {
  const lines = text.replace(/\r/g, '').split('\n');
  const end = lines.findIndex((l) => l.startsWith('## '));
  const head = (end < 0 ? lines : lines.slice(0, end)).join('\n').replace(/^\s*# [^\n]*\n?/, '');
  const paragraphs = head
    .split(/\n\s*\n/)
    .map((p) => p.trim())
    .filter(Boolean);
  const kept: string[] = [];
  let size = 0;
  for (const p of paragraphs) {
    if (kept.length && size + p.length + 2 > 900) break;
    kept.push(p);
    size += p.length + 2;
  }
  return kept.join('\n\n');
}

export interface DraftSources {
  claudeMd: string | null;
  readme: string | null;
  manifests: string[];
}

export function projectDraft(folderName: string, entries: RootEntry[], s: DraftSources): string {
  const intro =
    (s.claudeMd && opening(s.claudeMd)) ||
    (s.readme && opening(s.readme)) ||
    '_Say what this workspace is, in a paragraph or two: what it holds, what is running, and anything an agent would otherwise guess wrong._';
  const folders = entries
    .filter((e) => e.isDir && !e.name.startsWith('.') && !LEFT_OUT.has(e.name))
    .map((e) => e.name)
    .sort();
  const sources = [
    ...(s.claudeMd !== null ? ['CLAUDE.md'] : []),
    ...(s.readme !== null ? ['README.md'] : []),
    ...s.manifests,
  ].map((n) => `\`${n}\``);
  const sections = [
    `# ${folderName}`,
    intro,
    ['## Layout', ...folders.map((f) => `- \`${f}/\``)].join('\n'),
    [
      '## About this file',
      `**${PRODUCT_NAME} generated this as a draft** from the files in this workspace.`,
      'Edit it: it is committed, and it is what every agent is told about this',
      'workspace before it reads a single file. Nothing rewrites it after this.',
    ].join('\n'),
    ['## Where this draft came from', sources.join(', ')].join('\n'),
  ];
  return `${sections.join('\n\n')}\n`;
}

// ---- set-up ----

export interface SetupOptions {
  createFolder: boolean;
  addIgnoreLine: boolean;
  adoptLegacyBrief: boolean;
}

export interface SetupResult {
  wrote: string[];
  skipped: string[];
  failed: { rel: string; why: string }[];
}

const MANIFESTS = ['package.json', 'Cargo.toml', 'pyproject.toml', 'go.mod', 'composer.json'];

export async function setUp(
  root: string,
  entries: RootEntry[],
  o: SetupOptions,
  version: string,
): Promise<SetupResult> {
  const result: SetupResult = { wrote: [], skipped: [], failed: [] };
  const folderName = root.replace(/\/+$/, '').split('/').pop() || 'workspace';
  const write = async (rel: string, text: () => Promise<string> | string) => {
    const [stat] = await fs.stat([join(root, rel)]);
    if (stat?.exists) {
      result.skipped.push(rel);
      return;
    }
    try {
      await fs.write(join(root, rel), await text());
      result.wrote.push(rel);
    } catch (error) {
      result.failed.push({ rel, why: errorText(error) });
    }
  };
  if (o.createFolder) {
    for (const dir of [QZV, '.qzv/quorvane', '.qzv/quorvane/local']) {
      await fs.mkdir(join(root, dir)).catch(() => undefined);
    }
    await write('.qzv/README.md', readmeTemplate);
    await write('.qzv/workspace.json', () => workspaceJson(folderName, version));
    await write(PROJECT_MD, async () => {
      if (o.adoptLegacyBrief) {
        const legacy = await readOrNull(join(root, LEGACY_BRIEF));
        if (legacy !== null) return legacy;
        result.failed.push({ rel: LEGACY_BRIEF, why: 'could not be read; wrote a draft instead' });
      }
      const names = entries.map((e) => e.name);
      return projectDraft(folderName, entries, {
        claudeMd: names.includes('CLAUDE.md') ? await readOrNull(join(root, 'CLAUDE.md')) : null,
        readme: names.includes('README.md') ? await readOrNull(join(root, 'README.md')) : null,
        manifests: MANIFESTS.filter((m) => names.includes(m)),
      });
    });
    await write(TOLVAR_MD, tolvarTemplate);
  }
  if (o.addIgnoreLine) {
    const current = await readOrNull(join(root, '.gitignore'));
    if (ignoreState(current) === 'covered') result.skipped.push('.gitignore');
    else {
      try {
        await fs.write(join(root, '.gitignore'), withIgnoreLine(current));
        result.wrote.push('.gitignore');
      } catch (error) {
        result.failed.push({ rel: '.gitignore', why: errorText(error) });
      }
    }
  }
  const list = (xs: string[]) => (xs.length ? xs.join(', ') : 'nothing');
  logEvent(
    'agent',
    result.failed.length ? 'warn' : 'info',
    `.qzv/ setup wrote ${list(result.wrote)}; kept ${list(result.skipped)}; failed ${list(result.failed.map((f) => f.rel))}`,
  );
  return result;
}
