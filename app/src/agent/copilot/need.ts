// Copilot's requests for files ("NEED: path" on a line of its own): which can be sent, why the
// others cannot, and what the user is told about them.

export interface NeedRequest {
  /** The workspace-relative path asked for, or null when the request cannot be used. */
  path: string | null;
  /** Why it cannot be sent. */
  reason: string | null;
  /** The reason is that it wants something run, which is not Copilot's to get. */
  command: boolean;
}

export interface ParsedNeeds {
  requests: NeedRequest[];
  /** A NEED line that named nothing at all. */
  unnamed: boolean;
  /** The answer without NEED lines and horizontal rules. */
  shown: string;
  /** The answer was only a request for files. */
  onlyRequest: boolean;
}

const NEED_LINE = /^NEED:(.*)$/;
const RULE = /^\s*([-*_])(\s*\1){2,}\s*$/;
const VENDORED = ['.git', '.hg', '.svn', 'node_modules', 'target', 'dist', '.venv'];
const ASKS_OUTPUT = /\b(output|run|running|execute|executing|result of)\b/i;

function needText(line: string): string | null {
  let s = line.replace(/\*\*|__/g, '').trim();
  for (let prev = ''; prev !== s; ) {
    prev = s;
    s = s.replace(/^(?:[-*+>]|\d+[.)])\s*/, '');
  }
  const m = NEED_LINE.exec(s);
  return m ? m[1].trim() : null;
}

/** One request's path, or the reason it cannot be sent (the existing-folder case is the caller's). */
export function needRequest(text: string): NeedRequest {
  const output = ASKS_OUTPUT.test(text);
  const word = (text.split(/\s+/)[0] ?? '')
    .replace(/["'`]/g, '')
    .replace(/\\/g, '/')
    .replace(/^\.\//, '')
    .replace(/[.,;:]+$/, '');
  const bad = (reason: string, command = false): NeedRequest => ({ path: null, reason, command });
  if (!word) return bad('it did not say what it wanted');
  const parts = word.split('/');
  const folder = parts.find((p) => VENDORED.includes(p));
  if (folder) {
    return bad(
      `\`${word}\` is a directory (\`${folder}\`), not a file${output ? ', and what it wants out of it has to be run' : ''}`,
      output,
    );
  }
  if (/[*?[\]]/.test(word)) return bad(`\`${word}\` is a pattern, not a file`);
  if (!word.includes('/') && !/\.[A-Za-z0-9]+$/.test(word)) {
    return output
      ? bad('it asked for the output of a command, which is not a file', true)
      : bad('it did not name a file');
  }
  if (word.startsWith('/') || /^[A-Za-z]:/.test(word) || parts.includes('..'))
    return bad(`\`${word}\` is outside this workspace`);
  return { path: word, reason: null, command: false };
}

export const directoryReason = (path: string) =>
  `\`${path}\` is a directory, not a file, so it cannot be attached. Name the files inside it that matter, or ask for what you want to know about it.`;

export function parseNeeds(answer: string): ParsedNeeds {
  const requests: NeedRequest[] = [];
  let unnamed = false;
  const kept: string[] = [];
  for (const line of answer.split('\n')) {
    const need = needText(line);
    if (need === null) {
      if (!RULE.test(line)) kept.push(line);
      continue;
    }
    if (!need) unnamed = true;
    else requests.push(needRequest(need));
  }
  const shown = kept.join('\n').trim();
  const asked = requests.length > 0 || unnamed;
  return { requests, unnamed, shown, onlyRequest: asked && shown.length < 40 };
}

const ticked = (paths: string[]) => paths.map((p) => `\`${p}\``).join(', ');

export function unusableText(requests: NeedRequest[]): string {
  const reasons = requests.map((r) => r.reason).join('; ');
  const tail = requests.some((r) => r.command)
    ? 'Running a command is the machine leg’s work, not Copilot’s — ask again at a reliance stop that includes Claude, or paste the output in yourself.*'
    : 'Nothing was uploaded for it.*';
  return `*Copilot asked for something that cannot be sent to it: ${reasons}. ${tail}`;
}

export const UNNAMED_TEXT =
  '*Copilot asked for a file but did not say which one. Ask again, naming the file you mean.*';

export function requestedText(paths: string[], roundLeft: boolean): string {
  const n = paths.length;
  return `*Copilot asked for ${n} more file${n === 1 ? '' : 's'}: ${ticked(paths)}. ${
    roundLeft
      ? 'Sending them and asking again.*'
      : 'They will go up with your next message — ask it again, or ask your follow-up.*'
  }`;
}

export function missingText(paths: string[]): string {
  return `*Copilot asked for ${ticked(paths)}, which ${paths.length === 1 ? 'is' : 'are'} not in this workspace. Nothing was uploaded for it — name the file you mean and it will go up.*`;
}

export const AFTER_ROUNDS =
  '*Copilot asked for more files after the automatic round. They are carried, but this turn stops here — ask again, or ask something narrower.*';
