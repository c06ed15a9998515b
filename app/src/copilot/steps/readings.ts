// What the pane's bridge answers, read into records. The bridge's JSON texts come from a page we do
// not control, so every reading has a fallback and never throws.

type Obj = Record<string, unknown>;

function parse(raw: unknown): unknown {
  if (typeof raw !== 'string') return raw;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

const obj = (v: unknown): Obj =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {};
const num = (v: unknown, fallback = -1) =>
  typeof v === 'number' && Number.isFinite(v) ? v : fallback;
const text = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback);

export interface ResponseReading {
  state: string;
  text: string;
  length: number;
  via: string;
  images: number;
}

export function readResponse(raw: unknown): ResponseReading {
  const parsed = parse(raw);
  if (parsed === undefined) {
    const head = String(raw).slice(0, 80);
    return {
      state: `error: unparseable answer (${head})`,
      text: '',
      length: 0,
      via: '',
      images: 0,
    };
  }
  const r = obj(parsed);
  const body = text(r.text);
  return {
    state: text(r.state, 'unknown') || 'unknown',
    text: body,
    length: num(r.length, body.length),
    via: text(r.via),
    images: Array.isArray(r.images) ? r.images.length : num(r.images, 0),
  };
}

export interface ThreadReading {
  id: string;
  url: string;
  title: string;
  answers: number;
  /** Why the page could not say which thread it shows; empty when it could. */
  error: string;
}

export function readThread(raw: unknown): ThreadReading {
  const r = obj(parse(raw));
  return {
    id: text(r.id),
    url: text(r.url),
    title: text(r.title),
    answers: num(r.answers),
    error: text(r.error),
  };
}

/** `copilot_signed_in`: only "yes" and "no" are answers; anything else is not known yet. */
export function readSignedIn(raw: unknown): 'yes' | 'no' | 'unknown' {
  const t = text(parse(raw) ?? raw).trim();
  return t === 'yes' || t === 'no' ? t : 'unknown';
}

export interface UploadsReading {
  input: number;
  chips: number;
  chipSelector: string;
  progress: number;
  inflight: number;
  uploadsInflight: number;
  uploadsSeen: number;
  uploadFailures: number;
  netWrapped: boolean;
  sinceUploadStart: number;
  sinceUploadEnd: number;
  quietMs: number;
  notices: number;
  ready: string;
}

export function readUploads(raw: unknown): UploadsReading {
  const r = obj(parse(raw));
  return {
    input: num(r.input),
    chips: num(r.chips),
    chipSelector: text(r.chipSelector),
    progress: num(r.progress),
    inflight: num(r.inflight),
    uploadsInflight: num(r.uploadsInflight),
    uploadsSeen: num(r.uploadsSeen, 0),
    uploadFailures: num(r.uploadFailures, 0),
    netWrapped: r.netWrapped === true,
    sinceUploadStart: num(r.sinceUploadStart),
    sinceUploadEnd: num(r.sinceUploadEnd),
    quietMs: num(r.quietMs),
    notices: num(r.notices),
    ready: text(r.ready, 'unknown'),
  };
}

export interface ProgressReading {
  answers: number;
  composer: number;
  /** The latest reply's rendered length; -1 while there is none. */
  reply: number;
  stop: boolean;
  ready: string;
  error: string;
}

export function readProgress(raw: unknown): ProgressReading {
  const r = obj(parse(raw));
  return {
    answers: num(r.answers),
    composer: num(r.composer),
    reply: num(r.reply),
    // The bridge answers 1 while a stop control is mounted, 0 when none is.
    stop: r.stop === 1,
    ready: text(r.ready, 'unknown'),
    error: text(r.error),
  };
}

/** `copilot_ready` and `copilot_settled` answer {ready|settled, state}. */
export function readFlag(raw: unknown, flag: 'ready' | 'settled'): { on: boolean; state: string } {
  const r = obj(parse(raw));
  const state = text(r.state, 'unknown');
  return { on: r[flag] === true, state };
}

/** The insert result of copilot:insert-result: a JSON string or the raw text. */
export function readInsertResult(payload: unknown): string {
  if (typeof payload !== 'string') return `error: unexpected payload ${JSON.stringify(payload)}`;
  const parsed = parse(payload);
  return typeof parsed === 'string' ? parsed : payload;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
export const isThreadId = (id: string) => UUID.test(id);
