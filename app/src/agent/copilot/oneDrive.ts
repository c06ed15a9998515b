// Whether a file is named in the project's OneDrive copy instead of being uploaded, and what the
// turns learn about how long Copilot needs before it finds a changed file there. The record is
// kept per folder (its key keeps case on Linux, see `learningKey`).

import { rootKey } from '../../desk/deskStore';
import { formatDuration } from '../../mirror/format';

/**
 * The folder's learning record in local storage. The folder is in its comparison form, which keeps
 * case on Linux, where two folders differing in case are two.
 */
export function learningKey(root: string): string {
  return `qor.mirror.learn.${rootKey(root)}`;
}

export interface Learning {
  /** Seconds a changed file must age before it is named in OneDrive. */
  lagS: number;
  /** The same, once OneDrive reported the upload. */
  uploadLagS: number;
  misses: number;
  hits: number;
  /** Copilot kept missing files: they are attached again. */
  off: boolean;
  at: number;
}

const DAY_S = 86_400;
export const DEFAULT_LEARNING: Learning = {
  lagS: 3600,
  uploadLagS: 0,
  misses: 0,
  hits: 0,
  off: false,
  at: 0,
};

const count = (v: unknown, fallback: number, max = Number.MAX_SAFE_INTEGER) =>
  typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.min(v, max) : fallback;

export function readLearning(root: string): Learning {
  let v: Record<string, unknown> = {};
  try {
    const raw = localStorage.getItem(learningKey(root));
    const parsed: unknown = raw ? JSON.parse(raw) : {};
    if (parsed && typeof parsed === 'object') v = parsed as Record<string, unknown>;
  } catch {
    // Unreadable values fall back to the defaults.
  }
  return {
    lagS: count(v.lagS, DEFAULT_LEARNING.lagS, DAY_S),
    uploadLagS: count(v.uploadLagS, DEFAULT_LEARNING.uploadLagS, DAY_S),
    misses: count(v.misses, 0),
    hits: count(v.hits, 0),
    off: v.off === true,
    at: count(v.at, 0),
  };
}

export function writeLearning(root: string, l: Learning): void {
  try {
    localStorage.setItem(learningKey(root), JSON.stringify(l));
  } catch {
    // Not kept: the next turn starts from the defaults again.
  }
}

/** One file's entry of `mirror_prepare`. */
export interface PreparedFile {
  rel: string;
  changedAt: number | null;
  uploaded: boolean | null;
  why: string;
}

export interface Prepared {
  active: boolean;
  cloud: string;
  slug: string;
  files: PreparedFile[];
  now: number;
}

export function readPrepared(raw: unknown): Prepared | null {
  const r = (raw ?? {}) as Record<string, unknown>;
  if (r.active !== true) return null;
  const files = Array.isArray(r.files) ? (r.files as Record<string, unknown>[]) : [];
  return {
    active: true,
    cloud: String(r.cloud ?? ''),
    slug: String(r.slug ?? ''),
    now: typeof r.now === 'number' ? r.now : Date.now(),
    files: files.map((f) => ({
      rel: String(f.rel ?? ''),
      changedAt: typeof f.changedAt === 'number' ? f.changedAt : null,
      uploaded: typeof f.uploaded === 'boolean' ? f.uploaded : null,
      why: String(f.why ?? ''),
    })),
  };
}

export interface OneDriveVerdict {
  /** Named in OneDrive instead of uploaded. */
  named: boolean;
  why: string;
  /** Named after OneDrive reported the upload (teaches uploadLagS rather than lagS). */
  afterUpload?: boolean;
  ageS?: number;
}

export const LEARNING_OFF_WHY =
  'Copilot has not been finding this project’s files in OneDrive, so they are attached';

export function oneDriveVerdict(
  rel: string,
  prepared: Prepared | null,
  learning: Learning,
): OneDriveVerdict {
  if (learning.off) return { named: false, why: LEARNING_OFF_WHY };
  const f = prepared?.files.find((x) => x.rel === rel);
  if (!prepared || !f) return { named: false, why: 'not checked against the OneDrive copy' };
  if (f.changedAt === null)
    return { named: false, why: `not in the OneDrive copy (${f.why || 'held back'})` };
  if (f.uploaded === false)
    return { named: false, why: 'OneDrive has not uploaded this version yet' };
  const ageS = Math.max(0, (prepared.now - f.changedAt) / 1000);
  if (f.uploaded === true && ageS < learning.uploadLagS) {
    return {
      named: false,
      why: `uploaded, but Copilot has missed files this new before (waits ${formatDuration(learning.uploadLagS)} after a change)`,
    };
  }
  if (f.uploaded === null && ageS < learning.lagS) {
    return {
      named: false,
      why: `changed in the OneDrive copy ${formatDuration(ageS)} ago, and OneDrive may not have indexed it yet (waits ${formatDuration(learning.lagS)})`,
    };
  }
  return {
    named: true,
    why: 'current in the OneDrive copy',
    afterUpload: f.uploaded === true,
    ageS,
  };
}

export const LEARNING_TURNED_OFF =
  '**Copilot has not been finding this project’s files in OneDrive, so Tolvar attaches them again.** The copy stays up to date. Turn it back on from the OneDrive panel (status bar) once OneDrive has caught up.';

/**
 * What an answer teaches: `missed` are the files named in OneDrive that Copilot asked for anyway.
 * Each raises the wait it was named under; a file already a day old counts a miss, and two misses
 * turn naming off. An answer that asked for none of them counts a hit. The notice to show, if any.
 */
export function teach(
  l: Learning,
  missed: OneDriveVerdict[],
  now = Date.now(),
): { learning: Learning; notice: string | null } {
  const next = { ...l, at: now };
  if (!missed.length) {
    next.misses = 0;
    next.hits += 1;
    return { learning: next, notice: null };
  }
  for (const v of missed) {
    const age = v.ageS ?? 0;
    const wait = Math.min(DAY_S, Math.max(60, 2 * age));
    if (v.afterUpload) next.uploadLagS = Math.max(next.uploadLagS, wait);
    else next.lagS = Math.max(next.lagS, wait);
    if (age >= DAY_S) next.misses += 1;
  }
  if (next.misses >= 2 && !next.off) {
    next.off = true;
    return { learning: next, notice: LEARNING_TURNED_OFF };
  }
  return { learning: next, notice: null };
}
