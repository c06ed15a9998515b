// The inline structure of a paragraph, heading, list item or table cell, matched left to right:
// code, bold, italic, strike-through, links and bare web addresses. Only http and https become
// links the user can follow; a link to any other scheme keeps its text and loses its target, and a
// target without a scheme that names a workspace file becomes a file reference.

import { type FileRef, isWebAddress, linkFileRef, parseFileRef } from './fileRef';

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'br' }
  | { kind: 'code'; text: string; ref: FileRef | null }
  | { kind: 'strong' | 'em' | 'strike'; children: Inline[] }
  | { kind: 'link'; href: string; children: Inline[] }
  | { kind: 'fileLink'; ref: FileRef; children: Inline[] }
  /** A link whose target may not be followed: its text alone is shown. */
  | { kind: 'inert'; target: string; children: Inline[] };

const ESCAPABLE = '\\`*_~[]()#|>!';
const isWordChar = (c: string | undefined) => c !== undefined && /[\p{L}\p{N}]/u.test(c);
const isSpace = (c: string | undefined) => c === undefined || /\s/.test(c);

/**
 * What one text's scans share, worked out once so that no opener makes a search of its own over
 * the rest of the text: an answer full of unmatched "[", "*" or backquotes stays linear.
 */
interface Scan {
  /** For each "[" and "(": the index of the bracket that closes it, counting nested pairs, or -1. */
  closer: Map<number, number>;
  /** The starts of the runs of backquotes, by run length, in text order. */
  ticks: Map<number, number[]>;
  /** Per emphasis delimiter, the earliest position a search for its closer failed from. */
  failed: Map<string, number>;
}

function scanOf(text: string): Scan {
  const closer = new Map<number, number>();
  const ticks = new Map<number, number[]>();
  const open: Record<string, number[]> = { '[': [], '(': [] };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '\\') {
      i++;
    } else if (c === '[' || c === '(') {
      closer.set(i, -1);
      open[c].push(i);
    } else if (c === ']' || c === ')') {
      const at = open[c === ']' ? '[' : '('].pop();
      if (at !== undefined) closer.set(at, i);
    }
  }
  for (let i = 0; i < text.length; ) {
    if (text[i] !== '`') {
      i++;
      continue;
    }
    const run = runLength(text, i, '`');
    const starts = ticks.get(run);
    if (starts) starts.push(i);
    else ticks.set(run, [i]);
    i += run;
  }
  return { closer, ticks, failed: new Map() };
}

/** The end of the back-quoted span opening at `at` (a run of `run` backquotes), or -1. */
function codeEnd(scan: Scan, at: number, run: number): number {
  const starts = scan.ticks.get(run);
  if (!starts) return -1;
  let lo = 0;
  let hi = starts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (starts[mid] < at + run) lo = mid + 1;
    else hi = mid;
  }
  return lo < starts.length ? starts[lo] : -1;
}

function runLength(text: string, at: number, char: string): number {
  let n = 0;
  while (text[at + n] === char) n++;
  return n;
}

/**
 * Where the emphasis that `delim` opens at `from` closes, or -1. Code spans are stepped over (bold
 * may contain code); for a single delimiter, doubled ones are stepped over, so "*a **b** c*" closes
 * at its last star. A search that found no closer is not made again from further on: it would
 * find none there either.
 */
function closingDelimiter(text: string, scan: Scan, from: number, delim: string): number {
  const failedFrom = scan.failed.get(delim);
  if (failedFrom !== undefined && from >= failedFrom) return -1;
  const single = delim.length === 1;
  let i = from;
  while (i < text.length) {
    const c = text[i];
    if (c === '\\') {
      i += 2;
      continue;
    }
    if (c === '`') {
      const run = runLength(text, i, '`');
      const end = codeEnd(scan, i, run);
      i = end < 0 ? i + run : end + run;
      continue;
    }
    if (c === delim[0]) {
      // A run of the delimiter's character is taken whole, so "**" never closes a single "*".
      const run = runLength(text, i, c);
      const fits = single ? run === 1 : run >= 2;
      // An underscore inside a word (snake_case) neither opens nor closes.
      const inWord = c === '_' && isWordChar(text[i + run]);
      if (fits && !isSpace(text[i - 1]) && !inWord) return single ? i : i + run - 2;
      i += run;
      continue;
    }
    i++;
  }
  scan.failed.set(delim, Math.min(from, failedFrom ?? from));
  return -1;
}

/** A bare address ends before trailing punctuation, keeping a ")" that closes one inside it. */
function bareAddressEnd(text: string, at: number): number {
  let end = at;
  let opened = 0;
  let closed = 0;
  for (; end < text.length && !/[\s<>]/.test(text[end]); end++) {
    if (text[end] === '(') opened++;
    else if (text[end] === ')') closed++;
  }
  for (;;) {
    const last = text[end - 1];
    if (/[.,;:!?'"\]*_~]/.test(last)) {
      end--;
    } else if (last === ')' && opened < closed) {
      end--;
      closed--;
    } else {
      break;
    }
  }
  return end;
}

/** The target of "[text](target)": angle brackets and a quoted title dropped. */
function linkTarget(raw: string): string {
  let t = raw.trim();
  const titled = /^(\S+)\s+(?:"[^"]*"|'[^']*')$/.exec(t);
  if (titled) t = titled[1];
  if (t.startsWith('<') && t.endsWith('>')) t = t.slice(1, -1);
  return t;
}

function linkNode(target: string, children: Inline[]): Inline {
  if (isWebAddress(target)) return { kind: 'link', href: target, children };
  const ref = linkFileRef(target);
  if (ref) return { kind: 'fileLink', ref, children };
  return { kind: 'inert', target, children };
}

/**
 * Emphasis nested deeper than this is shown as written: real answers never come near it, and a
 * pathological one cannot make the parse (or the drawing) recurse without end.
 */
const MAX_NESTING = 8;

export function parseInline(text: string, inLink = false, depth = 0): Inline[] {
  const scan = scanOf(text);
  const out: Inline[] = [];
  let plain = '';
  const push = (node: Inline) => {
    if (plain) out.push({ kind: 'text', text: plain });
    plain = '';
    out.push(node);
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '\\' && i + 1 < text.length && ESCAPABLE.includes(text[i + 1])) {
      plain += text[i + 1];
      i += 2;
      continue;
    }
    if (c === '\n') {
      push({ kind: 'br' });
      i++;
      continue;
    }
    if (c === '`') {
      const run = runLength(text, i, '`');
      const end = codeEnd(scan, i, run);
      if (end < 0) {
        plain += text.slice(i, i + run);
        i += run;
        continue;
      }
      let code = text.slice(i + run, end);
      if (run > 1 && code.startsWith(' ') && code.endsWith(' ') && code.trim() !== '')
        code = code.slice(1, -1);
      push({ kind: 'code', text: code, ref: parseFileRef(code) });
      i = end + run;
      continue;
    }
    const emphasis = depth < MAX_NESTING ? emphasisAt(text, scan, i) : null;
    if (emphasis) {
      push({ kind: emphasis.kind, children: parseInline(emphasis.inner, inLink, depth + 1) });
      i = emphasis.next;
      continue;
    }
    if (c === '[' && !inLink) {
      const close = scan.closer.get(i) ?? -1;
      if (close > 0 && text[close + 1] === '(') {
        const end = scan.closer.get(close + 1) ?? -1;
        if (end > 0) {
          const label = parseInline(text.slice(i + 1, close), true, depth + 1);
          push(linkNode(linkTarget(text.slice(close + 2, end)), label));
          i = end + 1;
          continue;
        }
      }
    }
    if (
      (c === 'h' || c === 'H') &&
      !inLink &&
      !isWordChar(text[i - 1]) &&
      /^https?:\/\//i.test(text.slice(i, i + 8))
    ) {
      const end = bareAddressEnd(text, i);
      const href = text.slice(i, end);
      if (isWebAddress(href)) {
        push({ kind: 'link', href, children: [{ kind: 'text', text: href }] });
        i = end;
        continue;
      }
    }
    plain += c;
    i++;
  }
  if (plain) out.push({ kind: 'text', text: plain });
  return out;
}

interface Emphasis {
  kind: 'strong' | 'em' | 'strike';
  inner: string;
  next: number;
}

function emphasisAt(text: string, scan: Scan, i: number): Emphasis | null {
  const c = text[i];
  if (c !== '*' && c !== '_' && c !== '~') return null;
  const doubled = text[i + 1] === c;
  if (c === '~' && !doubled) return null;
  // "_" opens only at the start of a word; either opens only before a non-space.
  if (c === '_' && isWordChar(text[i - 1])) return null;
  const delim = doubled ? c + c : c;
  const from = i + delim.length;
  if (isSpace(text[from])) return null;
  const close = closingDelimiter(text, scan, from, delim);
  if (close <= from) return null;
  const kind = c === '~' ? 'strike' : doubled ? 'strong' : 'em';
  return { kind, inner: text.slice(from, close), next: close + delim.length };
}
