// Waiting on the pane before anything is typed: that its page has loaded, that it is signed in,
// and that Copilot is ready to take a message (recovering a wedged page once on the way).

import { copilot } from '../../ipc/commands';
import { readFlag, readProgress, readSignedIn, type ProgressReading } from './readings';
import { sleep, stopIfCancelled, type Drive } from './run';

const PANE_LOAD_MS = 45_000;
const PANE_LOAD_POLL_MS = 400;
const SIGNED_IN_MS = 30_000;
const SIGNED_IN_POLL_MS = 500;
export const READY_LIMIT_MS = 5 * 60_000;
const READY_POLL_MS = 400;
const STUCK_AFTER_MS = 6000;

/** Waits until the pane's page runs the bridge; false when it never did within 45 s. */
export async function waitForPaneLoad(d: Drive): Promise<boolean> {
  const started = Date.now();
  for (;;) {
    stopIfCancelled(d);
    const state = await copilot
      .ready()
      .then((r) => readFlag(r, 'ready').state)
      .catch(() => 'no-pane');
    if (state !== 'no-bridge' && state !== 'no-pane') return true;
    if (Date.now() - started >= PANE_LOAD_MS) return false;
    await sleep(PANE_LOAD_POLL_MS);
  }
}

export const NOT_SIGNED_IN =
  'The Copilot pane is not signed in to Microsoft 365. Open the Copilot pane from the editor workbench and sign in — the session is kept in the pane’s own profile after that, so it is a one-time act.';
export const NEVER_SIGNED_IN =
  'The Copilot pane never said it was signed in. It may still be loading, or the page has changed and `signedIn()` can no longer tell — open the pane from the editor workbench and look.';

export async function checkSignedIn(d: Drive): Promise<void> {
  const started = Date.now();
  for (;;) {
    stopIfCancelled(d);
    const said = readSignedIn(await copilot.signedIn());
    if (said === 'yes') return;
    if (said === 'no') throw new Error(NOT_SIGNED_IN);
    if (Date.now() - started >= SIGNED_IN_MS) throw new Error(NEVER_SIGNED_IN);
    await sleep(SIGNED_IN_POLL_MS);
  }
}

const sameProgress = (a: ProgressReading, b: ProgressReading) =>
  a.answers === b.answers && a.composer === b.composer && a.reply === b.reply && a.stop === b.stop;

/** Why a page whose progress stands still is stuck, or null when it is only waiting. */
export function stuckReason(p: ProgressReading): string | null {
  if (p.stop) return 'the stop control is up and nothing has moved';
  if (p.composer > 0)
    return `${p.composer} characters are left in the composer and nothing has moved`;
  return null;
}

/** Samples progress twice, `gapMs` apart; the reason when the page is stuck. */
export async function stuckNow(gapMs: number): Promise<string | null> {
  const first = readProgress(await copilot.progress());
  await sleep(gapMs);
  const second = readProgress(await copilot.progress());
  return sameProgress(first, second) ? stuckReason(second) : null;
}

/** Waits until Copilot will take a message; a page stuck past 6 s is unstuck once. */
export async function waitUntilReady(d: Drive): Promise<void> {
  const started = Date.now();
  let state = 'unknown';
  let recovered = false;
  let last: ProgressReading | null = null;
  for (;;) {
    stopIfCancelled(d);
    const r = readFlag(await copilot.ready(), 'ready');
    if (r.on) return;
    if (r.state !== state) d.state((state = r.state));
    const waited = Date.now() - started;
    if (waited >= READY_LIMIT_MS) {
      if (state === 'busy') {
        throw new Error(
          `Copilot was still answering when the wait ran out${recovered ? ', and clearing the page did not free it.' : '.'}`,
        );
      }
      throw new Error(`Copilot never became ready to send (${state}).`);
    }
    if (waited >= STUCK_AFTER_MS && !recovered) {
      const p = readProgress(await copilot.progress());
      const reason = last && sameProgress(last, p) ? stuckReason(p) : null;
      last = p;
      if (reason) {
        recovered = true;
        d.state(`stuck — ${reason}; recovering`, true);
        d.state(`recovered: ${await copilot.unstick()}`);
      }
    }
    await sleep(READY_POLL_MS);
  }
}
