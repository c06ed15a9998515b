// A gather turn's files: the folder a fetch writes into, named from the question, and the
// GATHERED lines at the end of Claude's answer. Those lines are model output, so only plain
// workspace paths inside the gathered folder with names that carry no secret are taken on.

export const GATHERED_ROOT = '.qzv/quorvane/local/gathered';
const ROOT_DEPTH = GATHERED_ROOT.split('/').length;

const STOP_WORDS = new Set(
  'the and for that you can all need know about want with from gather collect pull raw data ones have now more out build allow creation what which this these those into our your get please'.split(
    ' ',
  ),
);

/** The folder name of a gather turn, made of the question's first four telling words. */
export function gatherSlug(question: string): string {
  const words = question
    .toLowerCase()
    .replace(/[^a-z0-9\s-]/g, ' ')
    .split(/\s+/)
    .filter((w) => w.length > 2 && !STOP_WORDS.has(w));
  const slug = words.slice(0, 4).join('-');
  return (slug || 'gathered').slice(0, 48);
}

export const gatherFolder = (question: string) => `${GATHERED_ROOT}/${gatherSlug(question)}`;

const SECRET_EXTENSIONS = ['pem', 'key', 'pfx', 'p12', 'jks', 'asc', 'keystore'];

/** The desktop's test of a secret-bearing path, piece by piece between slashes. */
export function isSecretBearingPath(path: string): boolean {
  return path.split('/').some((piece) => {
    const name = piece.toLowerCase();
    if (
      /^(\.env|id_rsa|id_ed25519)/.test(name) ||
      name.includes('secret') ||
      name.includes('credential')
    ) {
      return true;
    }
    const file = name.slice(name.lastIndexOf('\\') + 1);
    const dot = file.lastIndexOf('.');
    return dot > 0 && SECRET_EXTENSIONS.includes(file.slice(dot + 1));
  });
}

export interface GatheredFiles {
  taken: string[];
  refused: string[];
}

/** The GATHERED lines of an answer, split into the paths taken and the ones refused. */
export function parseGathered(answer: string): GatheredFiles {
  const taken: string[] = [];
  const refused: string[] = [];
  for (const line of answer.split('\n')) {
    const m = /^\s*GATHERED:\s*(.+?)\s*$/.exec(line);
    if (!m) continue;
    const path = m[1].replace(/^`|`$/g, '');
    const pieces = path.split('/');
    const ok =
      !path.startsWith('/') &&
      !/^[a-zA-Z]:/.test(path) &&
      !path.includes('\\') &&
      !pieces.includes('..') &&
      !pieces.includes('.') &&
      path.startsWith(`${GATHERED_ROOT}/`) &&
      // A name below the folder: the folder itself, whatever slashes follow it, is no file.
      pieces.slice(ROOT_DEPTH).some((piece) => piece !== '') &&
      !isSecretBearingPath(path);
    const list = ok ? taken : refused;
    if (!list.includes(path)) list.push(path);
  }
  return { taken, refused };
}
