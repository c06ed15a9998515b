// Waiting for Copilot's answer to settle and reading it. An answer read while the page still
// renders can come off torn; a settled answer without its Copy control is read until two reads
// agree, and a torn patch is read again while the page stays settled.

import { copilot } from '../../ipc/commands';
import { readFlag, readResponse, type ResponseReading } from './readings';
import { sleep, stopIfCancelled, type Drive } from './run';

const ANSWER_LIMIT_MS = 10 * 60_000;
const ANSWER_POLL_MS = 500;
const STABLE_READS = 10;
const STABLE_GAP_MS = 3000;
const REREAD_LIMIT_MS = 120_000;

export async function answerCount(): Promise<number> {
  return copilot.answerCount();
}

/** Waits until an answer past `before` has settled; a settled answer without its anchor is read until stable. */
export async function waitForAnswer(d: Drive, before: number): Promise<void> {
  const started = Date.now();
  let state = '';
  for (;;) {
    stopIfCancelled(d, 'Stopped waiting for Copilot’s answer.');
    const s = readFlag(await copilot.settled(null, before + 1), 'settled');
    if (s.state !== state) d.state((state = s.state));
    if (s.on || s.state.startsWith('settled')) {
      if (s.state === 'settled-unanchored') await stableRead(d);
      return;
    }
    if (Date.now() - started >= ANSWER_LIMIT_MS)
      throw new Error(`Copilot was still producing an answer after 10 minutes (${state})`);
    await sleep(ANSWER_POLL_MS);
  }
}

/** Reads the answer until two reads agree (at most 10, 3 s apart); the last read otherwise. */
export async function stableRead(d: Drive): Promise<ResponseReading> {
  let last: ResponseReading | null = null;
  for (let i = 0; i < STABLE_READS; i++) {
    stopIfCancelled(d);
    const r = readResponse(await copilot.response());
    if (last && r.text && r.text === last.text) {
      d.note(`the answer read the same twice (${r.length} characters)`);
      return r;
    }
    last = r;
    if (i < STABLE_READS - 1) await sleep(STABLE_GAP_MS);
  }
  d.warn('the answer kept changing between reads: it may be torn');
  return last!;
}

/**
 * Reads the answer again while it is torn (`damaged` finds broken lines): a clean text read twice
 * in a row, 3 s apart, is taken; after 120 s the last clean read, else the torn text.
 */
export async function rereadTorn(
  d: Drive,
  torn: string,
  damaged: (text: string) => boolean,
): Promise<{ text: string; clean: boolean }> {
  const started = Date.now();
  let good: string | null = null;
  let previous: string | null = null;
  while (Date.now() - started < REREAD_LIMIT_MS) {
    stopIfCancelled(d);
    const s = readFlag(await copilot.settled(null, 0), 'settled');
    if (s.on || s.state.startsWith('settled')) {
      const r = readResponse(await copilot.response());
      if (r.state === 'ok' && r.text && !damaged(r.text)) {
        if (previous === r.text) return { text: r.text, clean: true };
        good = r.text;
        previous = r.text;
      } else previous = null;
      await sleep(STABLE_GAP_MS);
    } else await sleep(ANSWER_POLL_MS);
  }
  if (good !== null) {
    d.warn('the answer never read the same twice: the last clean read is used');
    return { text: good, clean: true };
  }
  d.warn('every read of the answer was torn');
  return { text: torn, clean: false };
}
