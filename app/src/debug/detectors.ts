// Runnable configurations found in the open folder: Django projects, Vite apps, Cargo crates and
// PHP projects, each found by its marker file through the file-name index.

import { search } from '../ipc/commands';

export type RunLanguage = 'python' | 'node' | 'rust' | 'php';

export interface RunConfig {
  label: string;
  language: RunLanguage;
  program: string;
  args: string[];
  cwd: string;
  /** What "Run in Terminal" types; none for configurations that only debug. */
  runCommand?: string;
  stopOnEntry?: boolean;
  pythonPath?: string;
  binary?: string;
}

export interface DetectorResult {
  id: string;
  label: string;
  detected: boolean;
  configs: RunConfig[];
}

interface Hit {
  /** The marker file's full path. */
  path: string;
  /** Its folder. */
  folder: string;
  /** Its folder relative to the open folder, "/" between names; "" for the open folder itself. */
  sub: string;
}

interface Detector {
  id: string;
  label: string;
  query: string;
  limit: number;
  accepts(name: string, hit: Hit): boolean;
  configs(hit: Hit, prefix: string): RunConfig[];
}

function joinPath(root: string, path: string): string {
  if (path.startsWith('/')) return path;
  return `${root.replace(/\/+$/, '')}/${path}`;
}

function hitOf(root: string, found: string): Hit {
  const path = joinPath(root, found.replace(/\\/g, '/'));
  const folder = path.slice(0, path.lastIndexOf('/')) || '/';
  const base = root.replace(/\/+$/, '');
  const sub =
    folder === base ? '' : folder.startsWith(`${base}/`) ? folder.slice(base.length + 1) : folder;
  return { path, folder, sub };
}

const python = (hit: Hit, label: string, args: string[], runCommand?: string): RunConfig => ({
  label,
  language: 'python',
  program: hit.path,
  args,
  cwd: hit.folder,
  ...(runCommand ? { runCommand } : { stopOnEntry: false }),
});

export const DETECTORS: readonly Detector[] = [
  {
    id: 'django',
    label: 'Django',
    query: 'manage.py',
    limit: 20,
    accepts: (name) => name === 'manage.py',
    configs: (hit, prefix) => [
      python(hit, `${prefix}: runserver`, ['runserver'], 'python manage.py runserver'),
      python(hit, `${prefix}: runserver (debug)`, ['runserver', '--noreload']),
      python(hit, `${prefix}: test`, ['test'], 'python manage.py test'),
      python(hit, `${prefix}: shell`, ['shell'], 'python manage.py shell'),
    ],
  },
  {
    id: 'vite',
    label: 'React / Vite',
    query: 'vite.config',
    limit: 20,
    accepts: (name) => /^vite\.config\.(ts|js|mts|mjs)$/.test(name),
    configs: (hit, prefix) => {
      const program = `${hit.folder}/node_modules/.bin/vite`;
      return [
        {
          label: `${prefix}: dev server`,
          language: 'node',
          program,
          args: [],
          cwd: hit.folder,
          runCommand: 'npm run dev',
        },
        {
          label: `${prefix}: build`,
          language: 'node',
          program,
          args: ['build'],
          cwd: hit.folder,
          runCommand: 'npm run build',
        },
      ];
    },
  },
  {
    id: 'rust',
    label: 'Rust',
    query: 'Cargo.toml',
    limit: 20,
    // At most three folders below the open folder: deeper crates are vendored or fixtures.
    accepts: (name, hit) =>
      name === 'Cargo.toml' && (hit.sub === '' || hit.sub.split('/').length <= 3),
    configs: (hit, prefix) =>
      (['build', 'run', 'test'] as const).map((step) => ({
        label: `${prefix}: cargo ${step}`,
        language: 'rust' as const,
        program: 'cargo',
        args: [step],
        cwd: hit.folder,
        runCommand: `cargo ${step}`,
      })),
  },
  {
    id: 'php',
    label: 'PHP',
    query: 'composer.json',
    limit: 10,
    accepts: (name) => name === 'composer.json',
    // The script itself comes first: the debugger runs a script, and under it the built-in
    // server's arguments would only reach index.php as its own.
    configs: (hit, prefix) => [
      {
        label: `${prefix}: index.php`,
        language: 'php',
        program: `${hit.folder}/index.php`,
        args: [],
        cwd: hit.folder,
        stopOnEntry: false,
      },
      {
        label: `${prefix}: built-in server`,
        language: 'php',
        program: `${hit.folder}/index.php`,
        args: ['-S', 'localhost:8080'],
        cwd: hit.folder,
        runCommand: 'php -S localhost:8080',
      },
    ],
  },
];

const PREFIXES: Record<string, string> = {
  django: 'Django',
  vite: 'Vite',
  rust: 'Rust',
  php: 'PHP',
};

async function runDetector(detector: Detector, root: string): Promise<DetectorResult> {
  let found: string[] = [];
  try {
    found = await search.files(detector.query, detector.limit);
  } catch {
    found = [];
  }
  const configs: RunConfig[] = [];
  for (const path of found) {
    const name = path.slice(path.replace(/\\/g, '/').lastIndexOf('/') + 1);
    const hit = hitOf(root, path);
    if (!detector.accepts(name, hit)) continue;
    const prefix = PREFIXES[detector.id] + (hit.sub ? ` (${hit.sub})` : '');
    configs.push(...detector.configs(hit, prefix));
  }
  return { id: detector.id, label: detector.label, detected: configs.length > 0, configs };
}

/** Every detector's result, in the detectors' order; a failing one finds nothing. */
export function detectConfigurations(root: string): Promise<DetectorResult[]> {
  return Promise.all(DETECTORS.map((d) => runDetector(d, root)));
}
