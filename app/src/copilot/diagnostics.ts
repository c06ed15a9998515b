// What the pane's read-only probes answered, read into one record, and the two reports the
// diagnostics view copies: the pane's and the relay turns'. Neither ever holds page content.

import type { RelayTurn, RelayVerdict } from './relayTurns';
import { readUploads, type UploadsReading } from './steps/readings';

export interface SelectorReading {
  selector: string;
  use: string;
  when: string;
  read: string;
  note: string;
  matches: number;
  usable: number;
  error: string | null;
}

export interface DiagnosticsReading {
  bridge: boolean;
  /** Origin and path only. */
  page: string;
  probe: string;
  ready: string;
  settled: string;
  model: string;
  answeredWith: string;
  response: { state: string; length: number };
  composerChars: number;
  answers: number;
  /** The file input's accept entries, or null when unknown. */
  accept: string[] | null;
  uploads: UploadsReading | null;
  selectors: SelectorReading[];
}

type Json = Record<string, unknown>;

const obj = (v: unknown): Json => (v && typeof v === 'object' ? (v as Json) : {});
const num = (v: unknown, fallback = -1) =>
  typeof v === 'number' && Number.isFinite(v) ? v : fallback;
const str = (v: unknown, fallback = '') =>
  typeof v === 'string' ? v : v == null ? fallback : JSON.stringify(v);

function parsed(raw: unknown): Json {
  if (typeof raw !== 'string') return obj(raw);
  try {
    return obj(JSON.parse(raw));
  } catch {
    return {};
  }
}

/** The address without its query and fragment: those carry the conversation. */
export function pageOf(url: string): string {
  try {
    const u = new URL(url);
    return `${u.origin}${u.pathname}`;
  } catch {
    return url.replace(/[?#].*$/, '');
  }
}

function acceptList(v: unknown): string[] | null {
  if (Array.isArray(v)) return v.map(String);
  if (typeof v !== 'string' || !v || v === 'no-input' || v.startsWith('error')) return null;
  return v
    .split(',')
    .map((e) => e.trim())
    .filter(Boolean);
}

/** The report's attachments reading; null when the bridge did not report them. */
function reportedUploads(raw: unknown): UploadsReading | null {
  const u = parsed(raw);
  if (u.error !== undefined || u.state === 'no-bridge' || Object.keys(u).length === 0) return null;
  return readUploads(u);
}

/**
 * Reads `copilot_diagnostics`' JSON text: the report carries the attachments, the composer's
 * count and one row per selector the finders use. An empty error means the selector parsed.
 */
export function readDiagnostics(raw: unknown): DiagnosticsReading {
  const d = parsed(raw);
  const rows = Array.isArray(d.selectors) ? d.selectors : [];
  const response = obj(d.response);
  return {
    bridge: d.bridge === true,
    page: pageOf(str(d.url)),
    probe: str(d.probe, 'unknown'),
    ready: str(d.ready, 'unknown'),
    settled: str(d.settled, 'unknown'),
    model: str(d.model, 'unknown'),
    answeredWith: str(d.answeredWith, 'unknown'),
    response: { state: str(response.state, 'unknown'), length: num(response.length, 0) },
    composerChars: num(d.composerChars),
    answers: num(d.answers),
    accept: acceptList(d.accept),
    uploads: reportedUploads(d.uploads),
    selectors: rows.map((r) => {
      const row = obj(r);
      return {
        selector: str(row.selector) || '(unnamed)',
        use: str(row.use),
        when: str(row.when) || 'fallback',
        read: str(row.read) || 'guess',
        note: str(row.note),
        matches: num(row.matches, 0),
        usable: num(row.usable, 0),
        error: row.error == null || row.error === '' ? null : str(row.error),
      };
    }),
  };
}

export interface ModelOption {
  label: string;
  hint: string;
  /** "effort" is chosen where it stands; "submenu" opens a further level. */
  kind: 'effort' | 'submenu';
  checked: boolean;
}

/** Reads `copilot_model_options`' JSON text; null when it is not a list of options. */
export function readModelOptions(raw: unknown): ModelOption[] | null {
  let v: unknown = raw;
  if (typeof raw === 'string') {
    try {
      v = JSON.parse(raw);
    } catch {
      return null;
    }
  }
  if (!Array.isArray(v)) return null;
  return v.map((o) => {
    const e = obj(o);
    return {
      label: str(e.label),
      hint: str(e.hint),
      kind: e.kind === 'submenu' ? 'submenu' : 'effort',
      checked: e.checked === true,
    };
  });
}

/** The picker's entries one a line: the chosen one marked, a submenu shown as one. */
export function modelOptionLines(raw: unknown): string {
  const options = readModelOptions(raw);
  if (!options) return String(raw);
  if (options.length === 0) return 'The picker opened with no entries.';
  return options
    .map(
      (o) =>
        `${o.checked ? '●' : '○'} ${o.label}${o.kind === 'submenu' ? ' ›' : ''}` +
        (o.hint ? ` — ${o.hint}` : ''),
    )
    .join('\n');
}

export type SelectorState = 'broken' | 'found' | 'hidden' | 'absent' | 'missing';

export function selectorState(s: SelectorReading): SelectorState {
  if (s.error) return 'broken';
  if (s.usable > 0) return 'found';
  const expected = s.when === 'always' && s.read === 'live';
  if (s.matches > 0) return expected ? 'hidden' : 'absent';
  return expected ? 'missing' : 'absent';
}

const VERDICTS: Record<SelectorState, string> = {
  broken: 'will not parse',
  found: 'found',
  hidden: 'present but not visible',
  absent: 'not on the page now',
  missing: 'NOT FOUND',
};

export const selectorVerdict = (s: SelectorReading) => VERDICTS[selectorState(s)];

export function needsLooking(s: SelectorReading): boolean {
  const state = selectorState(s);
  return state === 'broken' || state === 'hidden' || state === 'missing';
}

export function lookAtLine(selectors: SelectorReading[]): string {
  const bad = selectors.filter(needsLooking).map((s) => s.selector);
  if (bad.length === 0) return 'Nothing is missing that should be there.';
  return `${bad.length} selector${bad.length === 1 ? '' : 's'} need looking at: ${bad.join(', ')}`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** HH:MM:SS in local time. */
export function clockTime(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** Milliseconds below a second, seconds with one decimal below a minute, else minutes and seconds. */
export function duration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)}s`;
  const seconds = Math.round(ms / 1000);
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

const label = (name: string) => name.padEnd(18);

/** The lines about the page's attachments, notices and network, or the one line without them. */
function uploadLines(r: DiagnosticsReading): string[] {
  const u = r.uploads;
  if (!u) return [`${label('attachments')}the bridge did not report — see \`bridge\` above`];
  const chipSel = u.chipSelector ? ` [${u.chipSelector}]` : '';
  const banner =
    u.notices > 0 ? ' — Copilot is showing a banner; an upload will not proceed under one' : '';
  const network =
    `${u.netWrapped ? 'instrumented' : 'NOT INSTRUMENTED'}: ${u.inflight} in flight, ` +
    `${u.uploadsInflight} of them uploads, seen ${u.uploadsSeen} uploads since load, ` +
    `${u.uploadFailures} failed`;
  return [
    `${label('attachments')}input ${u.input}, chips ${u.chips}${chipSel}, progress ${u.progress}`,
    `${label('notices')}${u.notices} up${banner}`,
    `${label('network')}${network}`,
  ];
}

/** The pane's report as copied from the diagnostics view, the relay report after it. */
export function diagnosticsReport(
  r: DiagnosticsReading,
  ctx: { runAt: number; paneOpen: boolean; turns: RelayTurn[] },
): string {
  const lines = [
    'Quorvane — Copilot pane diagnostics',
    `${label('run at')}${new Date(ctx.runAt).toISOString()}`,
    `${label('pane')}${ctx.paneOpen ? 'open' : 'closed'}`,
    `${label('bridge')}${r.bridge ? 'loaded' : 'NOT LOADED'}`,
    `${label('page')}${r.page}`,
    '',
    `${label('probe()')}${r.probe}`,
    `${label('ready()')}${r.ready}`,
    `${label('settled()')}${r.settled}`,
    `${label('model()')}${r.model}`,
    `${label('answeredWith()')}${r.answeredWith}`,
    `${label('response()')}${r.response.state} (${r.response.length} characters, body not read)`,
    `${label('composer')}${r.composerChars} characters (text not read)`,
    `${label('answers on page')}${r.answers} (one Copy Response control each)`,
    `${label('accept')}${r.accept ? r.accept.join(', ') : 'unknown'}`,
    ...uploadLines(r),
    '',
    'Selector health — "live" was read off a real capture, "guess" is a fallback.',
    '"when" is when the page is expected to have one; only always/live at zero is a fault.',
    `${'match'.padEnd(6)}${'usable'.padEnd(7)}${'read'.padEnd(6)}${'when'.padEnd(13)}${'verdict'.padEnd(24)}selector`,
    ...r.selectors.map(
      (s) =>
        `${String(s.matches).padEnd(6)}${String(s.usable).padEnd(7)}${s.read.padEnd(6)}` +
        `${s.when.padEnd(13)}${selectorVerdict(s).padEnd(24)}${s.selector}` +
        (s.error ? `   [${s.error}]` : ''),
    ),
    lookAtLine(r.selectors),
    '',
    relayReport(ctx.turns),
  ];
  return lines.join('\n');
}

export const RELAY_MARKS: Record<RelayVerdict, string> = {
  running: '..',
  ok: 'ok',
  warn: '!!',
  fail: 'XX',
  skip: '--',
};

/** The relay turn records as text, newest first. */
export function relayReport(turns: RelayTurn[]): string {
  if (turns.length === 0) return 'No relay turns recorded in this session.';
  const lines = ['Relay turns — newest first. States, counts, durations and paths only.'];
  for (const t of turns) {
    const took = t.endedAt === null ? 'running' : duration(t.endedAt - t.startedAt);
    lines.push(
      `── ${clockTime(t.startedAt)} ${t.agentId} · ${t.promptChars} characters in · ` +
        `${t.outcome ?? 'running'} · ${took}`,
    );
    for (const step of t.steps) {
      const ms = step.ms === null ? '…' : duration(step.ms);
      lines.push(`   ${RELAY_MARKS[step.verdict]} ${step.label.padEnd(34)} ${ms}`);
      for (const d of step.detail) lines.push(`         ${d}`);
    }
  }
  return lines.join('\n');
}
