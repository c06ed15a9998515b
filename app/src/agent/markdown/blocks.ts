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

export function parseBlocks(source: string): Block[] {
  const lines = source.replace(/\r\n?/g, '\n').split('\n');
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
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
  return blocks;
}
