// The line and word diff of a proposed edit, shared by the review card and the editor's proposal
// bar: lines aligned by a longest common subsequence (bounded, so a huge rewrite is shown whole),
// paired changed lines marked word by word, context folded into gaps, and the side-by-side pairing.

export const MAX_CELLS = 4_000_000;
const MAX_TOKENS = 400;
const CONTEXT = 3;

export type LineOp = 'ctx' | 'del' | 'add';

export interface DiffPart {
  text: string;
  changed: boolean;
}

export interface LineRow {
  kind: LineOp;
  text: string;
  /** 1-based; absent on an added row. */
  oldLine?: number;
  /** 1-based; absent on a deleted row. */
  newLine?: number;
  /** Word marking of a paired changed line. */
  parts?: DiffPart[];
}

export interface GapRow {
  kind: 'gap';
  count: number;
  /** Where the hidden rows start among the diff's rows. */
  from: number;
  rows: LineRow[];
}

export type DiffRow = LineRow | GapRow;

export interface Diff {
  rows: LineRow[];
  /** Too large to align: the middle is shown as a whole replacement. */
  blunt: boolean;
  added: number;
  removed: number;
}

/** Lines split on CRLF or LF; an empty text has none. */
export function splitLines(text: string): string[] {
  if (text === '') return [];
  return text.split(/\r?\n/);
}

/** The operations that turn lines `a` into lines `b`, and whether they were too many to align. */
export function alignLines(a: string[], b: string[]): { ops: LineOp[]; blunt: boolean } {
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
  }
  const ops: LineOp[] = new Array<LineOp>(start).fill('ctx');
  const n = endA - start;
  const m = endB - start;
  let blunt = false;
  if (n * m > MAX_CELLS) {
    blunt = true;
    for (let i = 0; i < n; i++) ops.push('del');
    for (let j = 0; j < m; j++) ops.push('add');
  } else if (n > 0 || m > 0) {
    // Lines become numbers first, so the table compares integers, not strings.
    const ids = new Map<string, number>();
    const id = (s: string) => {
      let v = ids.get(s);
      if (v === undefined) ids.set(s, (v = ids.size));
      return v;
    };
    const x = Int32Array.from({ length: n }, (_, i) => id(a[start + i]));
    const y = Int32Array.from({ length: m }, (_, j) => id(b[start + j]));
    const w = m + 1;
    const t = new Int32Array((n + 1) * w);
    for (let i = n - 1; i >= 0; i--) {
      const row = i * w;
      const below = row + w;
      const xi = x[i];
      for (let j = m - 1; j >= 0; j--) {
        t[row + j] =
          xi === y[j]
            ? t[below + j + 1] + 1
            : t[below + j] >= t[row + j + 1]
              ? t[below + j]
              : t[row + j + 1];
      }
    }
    let i = 0;
    let j = 0;
    while (i < n && j < m) {
      if (x[i] === y[j]) {
        ops.push('ctx');
        i++;
        j++;
      } else if (t[(i + 1) * w + j] >= t[i * w + j + 1]) {
        ops.push('del');
        i++;
      } else {
        ops.push('add');
        j++;
      }
    }
    for (; i < n; i++) ops.push('del');
    for (; j < m; j++) ops.push('add');
  }
  for (let k = endA; k < a.length; k++) ops.push('ctx');
  return { ops, blunt };
}

// ---- word marking ----

const TOKEN = /[\p{L}\p{N}_$]+|\s+|[^\p{L}\p{N}_$\s]/gu;

export function tokens(line: string): string[] {
  return line.match(TOKEN) ?? [];
}

/**
 * The parts of a deleted line and its paired added line, or null when the lines are too unlike
 * (their common characters are less than half the longer line) or too long to compare.
 */
export function markWords(before: string, after: string): [DiffPart[], DiffPart[]] | null {
  const a = tokens(before);
  const b = tokens(after);
  if (a.length === 0 || b.length === 0 || a.length > MAX_TOKENS || b.length > MAX_TOKENS)
    return null;
  const n = a.length;
  const m = b.length;
  const w = m + 1;
  const t = new Int32Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      t[i * w + j] =
        a[i] === b[j] ? t[(i + 1) * w + j + 1] + 1 : Math.max(t[(i + 1) * w + j], t[i * w + j + 1]);
    }
  }
  const keepA = new Array<boolean>(n).fill(false);
  const keepB = new Array<boolean>(m).fill(false);
  let common = 0;
  for (let i = 0, j = 0; i < n && j < m; ) {
    if (a[i] === b[j]) {
      keepA[i++] = true;
      keepB[j++] = true;
      common += a[i - 1].length;
    } else if (t[(i + 1) * w + j] >= t[i * w + j + 1]) i++;
    else j++;
  }
  if (common * 2 < Math.max(before.length, after.length)) return null;
  return [partsOf(a, keepA), partsOf(b, keepB)];
}

function partsOf(toks: string[], kept: boolean[]): DiffPart[] {
  const changed = kept.map((k) => !k);
  // White space between two changed tokens reads as part of the change.
  for (let i = 1; i < toks.length - 1; i++) {
    if (!changed[i] && /^\s+$/.test(toks[i]) && changed[i - 1] && changed[i + 1]) changed[i] = true;
  }
  const parts: DiffPart[] = [];
  toks.forEach((text, i) => {
    const last = parts[parts.length - 1];
    if (last && last.changed === changed[i]) last.text += text;
    else parts.push({ text, changed: changed[i] });
  });
  return parts;
}

// ---- the diff ----

export function computeDiff(oldText: string, newText: string): Diff {
  const a = splitLines(oldText);
  const b = splitLines(newText);
  const { ops, blunt } = alignLines(a, b);
  const rows: LineRow[] = [];
  let i = 0;
  let j = 0;
  let added = 0;
  let removed = 0;
  for (const op of ops) {
    if (op === 'ctx') rows.push({ kind: 'ctx', text: a[i++], oldLine: i, newLine: ++j });
    else if (op === 'del') {
      removed++;
      rows.push({ kind: 'del', text: a[i++], oldLine: i });
    } else {
      added++;
      rows.push({ kind: 'add', text: b[j++], newLine: j });
    }
  }
  if (!blunt) markRuns(rows);
  return { rows, blunt, added, removed };
}

/** Each run of deletions followed by as many additions is marked line by line. */
function markRuns(rows: LineRow[]): void {
  for (let k = 0; k < rows.length; ) {
    if (rows[k].kind !== 'del') {
      k++;
      continue;
    }
    let d = k;
    while (d < rows.length && rows[d].kind === 'del') d++;
    let e = d;
    while (e < rows.length && rows[e].kind === 'add') e++;
    if (e - d === d - k) {
      for (let p = 0; p < d - k; p++) {
        const marked = markWords(rows[k + p].text, rows[d + p].text);
        if (marked) {
          rows[k + p] = { ...rows[k + p], parts: marked[0] };
          rows[d + p] = { ...rows[d + p], parts: marked[1] };
        }
      }
    }
    k = e;
  }
}

export const gapLabel = (count: number) => `⋯ ${count} unchanged line${count === 1 ? '' : 's'}`;

/** Rows within three of a change shown; every other run of context folded into a gap row. */
export function foldRows(rows: LineRow[], opened: ReadonlySet<number> = new Set()): DiffRow[] {
  const near = new Array<boolean>(rows.length).fill(false);
  rows.forEach((r, k) => {
    if (r.kind === 'ctx') return;
    for (let x = Math.max(0, k - CONTEXT); x <= Math.min(rows.length - 1, k + CONTEXT); x++)
      near[x] = true;
  });
  const out: DiffRow[] = [];
  for (let k = 0; k < rows.length; ) {
    if (near[k] || rows[k].kind !== 'ctx') {
      out.push(rows[k++]);
      continue;
    }
    let end = k;
    while (end < rows.length && !near[end] && rows[end].kind === 'ctx') end++;
    if (opened.has(k)) out.push(...rows.slice(k, end));
    else out.push({ kind: 'gap', count: end - k, from: k, rows: rows.slice(k, end) });
    k = end;
  }
  return out;
}

export type SplitRow =
  | { kind: 'span'; row: LineRow | GapRow }
  | { kind: 'pair'; left: LineRow | null; right: LineRow | null };

/** Side by side: context and gaps span both sides; deletions face the additions after them. */
export function sideBySide(rows: DiffRow[]): SplitRow[] {
  const out: SplitRow[] = [];
  for (let k = 0; k < rows.length; ) {
    const r = rows[k];
    if (r.kind === 'ctx' || r.kind === 'gap') {
      out.push({ kind: 'span', row: r });
      k++;
      continue;
    }
    const dels: LineRow[] = [];
    const adds: LineRow[] = [];
    while (k < rows.length && rows[k].kind === 'del') dels.push(rows[k++] as LineRow);
    while (k < rows.length && rows[k].kind === 'add') adds.push(rows[k++] as LineRow);
    for (let p = 0; p < Math.max(dels.length, adds.length); p++)
      out.push({ kind: 'pair', left: dels[p] ?? null, right: adds[p] ?? null });
  }
  return out;
}
