// The block structure of the Markdown that agents write: read line by line, each line tried as a
// fence, a heading, a rule, a table, a list and a quote before it joins a paragraph. Anything the
// rules do not know stays readable text; nothing here ever fails.

export interface ListItem {
  text: string;
  /** A task box: false for "[ ]", true for "[x]"; null when the item is no task. */
  checked: boolean | null;
  children: List[];
}

export interface List {
  ordered: boolean;
  start: number;
  items: ListItem[];
}

export type Block =
  | { kind: 'heading'; level: number; text: string }
  | { kind: 'code'; lang: string; text: string }
  | { kind: 'list'; list: List }
  | { kind: 'quote'; text: string }
  | { kind: 'table'; head: string[]; rows: string[][] }
  | { kind: 'hr' }
  | { kind: 'paragraph'; text: string };

const FENCE_CLOSE = /^\s*```\s*$/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const RULE = /^\s*([-*_])(?:\s*\1){2,}\s*$/;
const ITEM = /^([ \t]*)([-*+]|\d+[.)])\s+(.*)$/;
const TASK = /^\[([ xX])\]\s+/;

const isBlank = (line: string) => line.trim() === '';

/**
 * The language word of a line that opens a fence, or null. The line may carry more after the word
 * ("```ts title", "```ts:src/a.ts"): were such a line no opening, its closing line would open a
 * block that swallows the rest of the answer.
 */
function fenceLang(line: string): string | null {
  const t = line.trimStart();
  if (!t.startsWith('```')) return null;
  const rest = t.slice(3);
  if (rest.includes('`')) return null;
  return /^[A-Za-z0-9_+#.-]*/.exec(rest.trimStart())![0];
}
const isFence = (line: string) => fenceLang(line) !== null;
const isTableRow = (line: string) => {
  const t = line.trim();
  return t.length >= 2 && t.startsWith('|') && t.endsWith('|');
};

/** A table's dash line: cells of dashes, each with an optional colon at either end. */
function isDashLine(line: string): boolean {
  let t = line.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').every((cell) => /^:?-+:?$/.test(cell.trim()));
}

const startsTable = (lines: string[], i: number) =>
  isTableRow(lines[i]) && i + 1 < lines.length && isDashLine(lines[i + 1]);

/** Indent width with a tab counted as four spaces. */
function indentWidth(indent: string): number {
  let width = 0;
  for (const c of indent) width += c === '\t' ? 4 : 1;
  return width;
}

/** The cells of a table line: the outer bars dropped, split on the bars that are not escaped. */
export function tableCells(line: string): string[] {
  const inner = line.trim().slice(1, -1);
  const cells: string[] = [];
  let cell = '';
  for (let i = 0; i < inner.length; i++) {
    if (inner[i] === '\\' && inner[i + 1] === '|') {
      cell += '|';
      i++;
    } else if (inner[i] === '|') {
      cells.push(cell.trim());
      cell = '';
    } else {
      cell += inner[i];
    }
  }
  cells.push(cell.trim());
  return cells;
}

function headingText(raw: string): string {
  // Closing hashes count only after white space, so "C#" keeps its sign.
  const text = raw.trim();
  let end = text.length;
  while (end > 0 && text[end - 1] === '#') end--;
  if (end === 0) return '';
  return end < text.length && /\s/.test(text[end - 1]) ? text.slice(0, end).trim() : text;
}

function item(text: string): ListItem {
  const task = TASK.exec(text);
  if (!task) return { text, checked: null, children: [] };
  return { text: text.slice(task[0].length), checked: task[1] !== ' ', children: [] };
}

function newList(marker: string): List {
  const ordered = /^\d/.test(marker);
  return { ordered, start: ordered ? parseInt(marker, 10) : 1, items: [] };
}

function isContinuation(line: string): boolean {
  return !isBlank(line) && /^( {2,}|\t)/.test(line) && !isFence(line) && !ITEM.test(line);
}

/**
 * Lists nest no deeper than this; deeper items join the deepest list. Real answers stay far
 * below it, and a staircase of thousands of indents would otherwise be drawn thousands deep.
 */
const MAX_LIST_NESTING = 16;

/** Reads the list that starts at `start`; answers it and the index of the first line after it. */
function readList(lines: string[], start: number): [List, number] {
  const first = ITEM.exec(lines[start])!;
  const root = newList(first[2]);
  const stack: { indent: number; list: List }[] = [{ indent: indentWidth(first[1]), list: root }];
  let last: ListItem | null = null;
  let i = start;
  while (i < lines.length) {
    const line = lines[i];
    if (isBlank(line)) {
      let next = i + 1;
      while (next < lines.length && isBlank(lines[next])) next++;
      if (next < lines.length && (ITEM.test(lines[next]) || isContinuation(lines[next]))) {
        i = next;
        continue;
      }
      break;
    }
    const marker = RULE.test(line) ? null : ITEM.exec(line);
    if (marker) {
      const indent = indentWidth(marker[1]);
      while (stack.length > 1 && indent < stack[stack.length - 1].indent) {
        stack.pop();
        const items = stack[stack.length - 1].list.items;
        last = items[items.length - 1] ?? null;
      }
      let top = stack[stack.length - 1];
      if (indent > top.indent && last && stack.length < MAX_LIST_NESTING) {
        const nested = newList(marker[2]);
        last.children.push(nested);
        top = { indent, list: nested };
        stack.push(top);
      }
      last = item(marker[3]);
      top.list.items.push(last);
    } else if (last && isContinuation(line)) {
      last.text += '\n' + line.trim();
    } else {
      break;
    }
    i++;
  }
  return [root, i];
}

/** Whether a line begins some block other than a paragraph, so that it ends one. */
function beginsBlock(lines: string[], i: number): boolean {
  const line = lines[i];
  return (
    isFence(line) ||
    HEADING.test(line) ||
    RULE.test(line) ||
    startsTable(lines, i) ||
    ITEM.test(line) ||
    line.startsWith('>')
  );
}

/**
 * Reads the blocks of `lines` into `blocks`, and the index of each one's first line into `starts`.
 * Nothing here looks back before the line it stands on, so reading can begin at any block's start.
 */
function readBlocks(lines: string[], blocks: Block[], starts: number[]): void {
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (!isBlank(line)) starts.push(i);
    const lang = fenceLang(line);
    if (lang !== null) {
      let end = i + 1;
      while (end < lines.length && !FENCE_CLOSE.test(lines[end])) end++;
      blocks.push({ kind: 'code', lang, text: lines.slice(i + 1, end).join('\n') });
      i = end + 1;
      continue;
    }
    if (isBlank(line)) {
      i++;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: 'heading', level: heading[1].length, text: headingText(heading[2]) });
      i++;
      continue;
    }
    if (RULE.test(line)) {
      blocks.push({ kind: 'hr' });
      i++;
      continue;
    }
    if (startsTable(lines, i)) {
      const head = tableCells(line);
      const rows: string[][] = [];
      i += 2;
      while (i < lines.length && isTableRow(lines[i])) rows.push(tableCells(lines[i++]));
      blocks.push({ kind: 'table', head, rows });
      continue;
    }
    if (ITEM.test(line)) {
      const [list, next] = readList(lines, i);
      blocks.push({ kind: 'list', list });
      i = next;
      continue;
    }
    if (line.startsWith('>')) {
      const quoted: string[] = [];
      while (i < lines.length && lines[i].startsWith('>'))
        quoted.push(lines[i++].replace(/^> ?/, ''));
      blocks.push({ kind: 'quote', text: quoted.join('\n') });
      continue;
    }
    const paragraph = [line];
    i++;
    while (i < lines.length && !isBlank(lines[i]) && !beginsBlock(lines, i))
      paragraph.push(lines[i++]);
    blocks.push({ kind: 'paragraph', text: paragraph.join('\n') });
  }
}

const normalised = (source: string) =>
  source.includes('\r') ? source.replace(/\r\n?/g, '\n') : source;

export function parseBlocks(source: string): Block[] {
  const blocks: Block[] = [];
  readBlocks(normalised(source).split('\n'), blocks, []);
  return blocks;
}

/**
 * Reads a text that grows at the end, as a streamed answer does, and keeps the blocks it has
 * settled: the same objects in the same runs, so a view keyed on them draws only what grew. A
 * block is settled once the line after the next block's first line is whole, since no block looks
 * further ahead than that; reading starts again at the last block that is not. Any other change
 * reads the whole text again.
 */
export class BlockReader {
  private source = '';
  private readonly blocks: Block[] = [];
  /** Where each block's first line begins in `source`, and that line's index. */
  private readonly offsets: number[] = [];
  private readonly lines: number[] = [];
  private lineCount = 0;
  private readonly runs: (readonly Block[])[] = [];
  private answer: readonly (readonly Block[])[] = [];

  /** `runLength`: how many blocks one run holds. */
  constructor(private readonly runLength = 128) {}

  /** The blocks of `source` in runs; a run none of whose blocks changed is the array it was. */
  read(source: string): readonly (readonly Block[])[] {
    const text = normalised(source);
    if (text === this.source && this.lineCount > 0) return this.answer;
    const keep = text.startsWith(this.source) ? this.settled() : 0;
    const from = keep > 0 ? this.offsets[keep] : 0;
    const firstLine = keep > 0 ? this.lines[keep] : 0;
    this.blocks.length = keep;
    this.offsets.length = keep;
    this.lines.length = keep;
    const tail = text.slice(from).split('\n');
    const starts: number[] = [];
    readBlocks(tail, this.blocks, starts);
    let line = 0;
    let offset = from;
    for (const start of starts) {
      for (; line < start; line++) offset += tail[line].length + 1;
      this.offsets.push(offset);
      this.lines.push(firstLine + start);
    }
    this.source = text;
    this.lineCount = firstLine + tail.length;
    const n = this.runLength;
    this.runs.length = Math.floor(keep / n);
    for (let r = this.runs.length * n; r < this.blocks.length; r += n) {
      this.runs.push(this.blocks.slice(r, r + n));
    }
    this.answer = [...this.runs];
    return this.answer;
  }

  /** How many blocks from the start the text read so far has settled. */
  private settled(): number {
    // The last line read may yet grow; every line before it is whole.
    const lastWhole = this.lineCount - 2;
    // The blocks that start early enough, found by halving: their starts only grow.
    let low = 0;
    let high = this.blocks.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (this.lines[mid] + 1 <= lastWhole) low = mid + 1;
      else high = mid;
    }
    // Each is settled by the one after it; the last of them has no such successor.
    return Math.max(0, low - 1);
  }
}
