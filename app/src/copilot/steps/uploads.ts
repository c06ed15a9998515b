// Attaching files and knowing when their uploads are done. Copilot's page shows no single "done":
// the verdict comes from the upload requests seen (network), the attachment chips (chips), or a
// page that has been quiet long enough (assumed-quiet, which is not a confident verdict).

import { copilot } from '../../ipc/commands';
import { logEvent } from '../../ipc/devlog';
import { readUploads, type UploadsReading } from './readings';
import { sleep, stopIfCancelled, type Drive } from './run';

const UPLOAD_LIMIT_MS = 180_000;
const UPLOAD_POLL_MS = 350;
const PAGE_QUIET_MS = 1500;
const UPLOAD_SETTLE_MS = 700;
/** An upload under a notice does not proceed; past this many dismissals the notice stays. */
export const NOTICE_DISMISSALS = 6;
const STOPPED_TAKING_MS = 2500;

export const quietFloorMs = (files: number) => Math.min(1200 + 250 * files, 8000);

/** The upload counter before attaching: the network verdict counts uploads past it. */
export async function uploadsSeen(): Promise<number> {
  return readUploads(await copilot.uploads()).uploadsSeen;
}

export interface AttachOutcome {
  ok: boolean;
  result: string;
}

export async function attachFiles(paths: string[]): Promise<AttachOutcome> {
  const r = (await copilot.attach(paths)) as { ok?: unknown; result?: unknown } | null;
  return {
    ok: r?.ok === true,
    result: typeof r?.result === 'string' ? r.result : String(r?.result ?? ''),
  };
}

export type UploadVerdict = 'network' | 'chips' | 'assumed-quiet';

export interface UploadsDone {
  verdict: UploadVerdict;
  confident: boolean;
  detail: string;
  ms: number;
}

const idle = (u: UploadsReading) => u.progress <= 0 && u.uploadsInflight <= 0;

/** Waits for `files` attachments to finish uploading; `before` is the counter read before attaching. */
export async function waitForUploads(
  d: Drive,
  files: number,
  before: number,
): Promise<UploadsDone> {
  const started = Date.now();
  let dismissed = 0;
  let u: UploadsReading | null = null;
  for (;;) {
    stopIfCancelled(d);
    u = readUploads(await copilot.uploads());
    const waited = Date.now() - started;
    if (u.notices > 0 && dismissed < NOTICE_DISMISSALS) {
      dismissed += 1;
      await copilot.dismissNotice();
      d.note(`dismissed a notice on the page (${dismissed} of at most ${NOTICE_DISMISSALS})`);
    } else if (u.notices <= 0 && idle(u)) {
      const seen = u.uploadsSeen - before;
      if (u.netWrapped && seen > 0 && u.sinceUploadEnd >= UPLOAD_SETTLE_MS) {
        const detail = `${seen} upload request${seen === 1 ? '' : 's'} completed`;
        return { verdict: 'network', confident: true, detail, ms: waited };
      }
      if (u.chips >= files) {
        return {
          verdict: 'chips',
          confident: true,
          detail: `${u.chips} attachment chips`,
          ms: waited,
        };
      }
      if (waited >= quietFloorMs(files) && u.quietMs >= PAGE_QUIET_MS) {
        const note = u.netWrapped
          ? `no upload request and no chip was seen in the ${waited}ms waited while the page was quiet`
          : 'fetch/XHR could not be instrumented on this page, so nothing about the upload is observable';
        logEvent(
          'copilot',
          'warn',
          `relay: upload completion could not be observed (${note}) — sent anyway after ${waited}ms`,
        );
        d.warn(note);
        return { verdict: 'assumed-quiet', confident: false, detail: note, ms: waited };
      }
    }
    if (waited >= UPLOAD_LIMIT_MS) throw new Error(uploadTimeout(u, files, dismissed));
    await sleep(UPLOAD_POLL_MS);
  }
}

function uploadTimeout(u: UploadsReading, files: number, dismissed: number): string {
  const s = UPLOAD_LIMIT_MS / 1000;
  if (u.notices > 0)
    return `Copilot's upload notice was still up after ${s}s (${dismissed} dismissed); the attachments never went.`;
  if (u.uploadsInflight > 0)
    return `The upload was still in flight after ${s}s (${u.uploadsInflight} request(s) outstanding).`;
  return `The attachments never finished after ${s}s (chips ${u.chips}/${files}, input ${u.input}).`;
}

/**
 * Waits until the page stops taking files (uploads idle and no new chip or upload for 2.5 s), or
 * is seen answering, or `deadline` passes. True when it stopped taking files or answers.
 */
export async function waitStoppedTakingFiles(d: Drive, deadline: number): Promise<boolean> {
  let mark = '';
  let since = Date.now();
  while (Date.now() < deadline) {
    stopIfCancelled(d);
    const u = readUploads(await copilot.uploads());
    if (u.ready === 'busy') return true;
    const now = `${u.chips}/${u.uploadsSeen}/${u.input}/${idle(u)}`;
    if (now !== mark) {
      mark = now;
      since = Date.now();
    } else if (idle(u) && Date.now() - since >= STOPPED_TAKING_MS) return true;
    await sleep(UPLOAD_POLL_MS);
  }
  return false;
}

/** The page still takes attachments: an upload is in flight or being shown as progress. */
export async function stillTakingFiles(): Promise<boolean> {
  const u = readUploads(await copilot.uploads());
  return !idle(u) || (u.sinceUploadEnd >= 0 && u.sinceUploadEnd < UPLOAD_SETTLE_MS);
}
