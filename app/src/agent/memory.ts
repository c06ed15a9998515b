// Choosing the memories a Claude prompt carries. Each memory is scored by the rare words it shares
// with the prompt; only a few strong matches go, each once per conversation, within a budget, so
// the block helps without crowding out the prompt itself.

export interface MemoryFile {
  file: string;
  text: string;
}

export interface MemorySet {
  dir: string;
  index: string;
  files: MemoryFile[];
}

export interface Memory {
  file: string;
  name: string;
  description: string;
  type: string;
  body: string;
}

const STOP_WORDS = new Set(
  (
    'the and for with that this then from into have what when where which while about there their ' +
    "they them your you our are was were will would should could can not but all any its it's also " +
    'just like more make made does doing done need want read docs please continue work working ' +
    'project next step steps'
  ).split(' '),
);

const MIN_SCORE = 5;
const MAX_CHOSEN = 3;
const BUDGET = 10_000;
const PER_MEMORY = 3_000;
const MIN_LEFT = 400;

/** The distinct lower-cased words of a text, without stop words. */
export function wordsOf(text: string): Set<string> {
  const out = new Set<string>();
  for (const m of text.toLowerCase().matchAll(/[\p{L}\p{N}][\p{L}\p{N}_-]{2,}/gu)) {
    if (!STOP_WORDS.has(m[0])) out.add(m[0]);
  }
  return out;
}

const unquote = (s: string) => s.trim().replace(/^(["'])(.*)\1$/, '$2');

export function parseMemory(f: MemoryFile): Memory {
  const fallback = f.file.replace(/^.*\//, '').replace(/\.md$/, '');
  const m = /^---\r?\n([\s\S]*?)\r?\n---[ \t]*(?:\r?\n|$)/.exec(f.text);
  const fields: Record<string, string> = {};
  if (m) {
    for (const line of m[1].split(/\r?\n/)) {
      const kv = /^(name|description|type):(.*)$/.exec(line.trim());
      if (kv) fields[kv[1]] = unquote(kv[2]);
    }
  }
  return {
    file: f.file,
    name: fields.name || fallback,
    description: fields.description ?? '',
    type: fields.type ?? '',
    body: m ? f.text.slice(m[0].length) : f.text,
  };
}

function memoryWords(mem: Memory, index: string): Set<string> {
  const fileWords = mem.file.replace(/[_.-]/g, ' ');
  const indexLines = index
    .split('\n')
    .filter(
      (l) =>
        l.includes(`(${mem.file})`) ||
        l.includes(`[${mem.file}]`) ||
        l.includes(`(${mem.file.replace(/^.*\//, '')})`),
    );
  return wordsOf([mem.name, mem.description, fileWords, ...indexLines].join(' '));
}

/** The memories worth sending with this prompt, best first, leaving out those already sent. */
export function chooseMemories(
  set: MemorySet,
  prompt: string,
  alreadySent: ReadonlySet<string>,
): Memory[] {
  const memories = set.files.map(parseMemory);
  const n = memories.length;
  if (n === 0) return [];
  const words = memories.map((m) => memoryWords(m, set.index));
  const tooCommon = Math.max(2, n / 4);
  const weights = new Map<string, number>();
  for (const w of wordsOf(prompt)) {
    const c = words.filter((ws) => ws.has(w)).length;
    if (c === 0 || c > tooCommon) continue;
    weights.set(w, 1 + Math.log(n / c));
  }
  return memories
    .map((m, i) => {
      let score = 0;
      for (const [w, weight] of weights) if (words[i].has(w)) score += weight;
      return { m, score };
    })
    .filter(({ m, score }) => score >= MIN_SCORE && !alreadySent.has(m.file))
    .sort((a, b) => b.score - a.score || (a.m.file < b.m.file ? -1 : a.m.file > b.m.file ? 1 : 0))
    .slice(0, MAX_CHOSEN)
    .map(({ m }) => m);
}

/** The block appended to the prompt; empty when nothing is chosen. */
export function memoryBlock(set: MemorySet, chosen: Memory[]): string {
  if (chosen.length === 0) return '';
  const total = set.files.length;
  const header = /\.qzv\/memory\/?$/.test(set.dir.replace(/\\/g, '/'))
    ? `PROJECT MEMORY — ${chosen.length} of ${total} memories this project has built up, the ones this message is about. All of them are in .qzv/memory/ in the workspace; MEMORY.md there is the index.`
    : `CLAUDE'S MEMORY FOR THIS WORKSPACE — ${chosen.length} of ${total} memories, the ones this message is about, read for you by Quorvane from ~/.claude (that folder is outside the workspace and refused; do not try to read or write it). Your MEMORY.md index names the rest: if you need one that is not here, say which.`;
  const parts = [header];
  let carried = 0;
  for (const m of chosen) {
    const room = Math.min(PER_MEMORY, BUDGET - carried);
    if (room < MIN_LEFT) break;
    let head = `--- ${m.file}`;
    if (m.type) head += ` (${m.type})`;
    if (m.description) head += `: ${m.description}`;
    let body = m.body;
    if (body.length > room) {
      body = `${body.slice(0, room)}\n[… ${m.body.length - room} more characters not carried]`;
    }
    carried += Math.min(m.body.length, room);
    parts.push(`${head}\n${body}`);
  }
  return parts.join('\n\n');
}
