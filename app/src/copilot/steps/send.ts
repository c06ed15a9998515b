// Typing a message into Copilot's composer and getting it sent. Enter does not always take: Send
// can be disabled while files upload, a notice can hold it, or a wedged answer can block it; each
// has its own recovery, and failing all of them the error says what was tried.

import { copilot } from '../../ipc/commands';
import { readFlag } from './readings';
import { stuckNow } from './ready';
import { sleep, stopIfCancelled, type Drive } from './run';
import { stillTakingFiles, waitStoppedTakingFiles } from './uploads';

const SEND_LIMIT_MS = 45_000;
const EMPTY_WITHIN_MS = 1200;
const EMPTY_POLL_MS = 150;
const STUCK_GAP_MS = 2500;
const CLICK_PAUSE_MS = 500;

export async function typeMessage(d: Drive, text: string): Promise<void> {
  stopIfCancelled(d);
  const left = await copilot.composerChars();
  if (left > 0) {
    const cleared = await copilot.clearComposer();
    if (cleared !== 'ok') {
      throw new Error(
        `Copilot’s composer already held ${left} characters from an earlier turn and would not clear (${cleared}). Sending now would merge two messages into one. Show Copilot and empty the box.`,
      );
    }
    d.note(`cleared ${left} characters left from an earlier turn`);
  }
  const typed = await copilot.type(text);
  if (!typed.ok) {
    throw new Error(
      `Copilot would not take the text (${typed.result}). The composer has probably moved: run Copilot: Diagnostics to see which selector stopped matching.`,
    );
  }
}

/** True when the composer empties within 1.2 s, or the page is answering. */
async function pressTook(): Promise<boolean> {
  const started = Date.now();
  for (;;) {
    if ((await copilot.composerChars()) === 0) return true;
    if (readFlag(await copilot.ready(), 'ready').state === 'busy') return true;
    if (Date.now() - started >= EMPTY_WITHIN_MS) return false;
    await sleep(EMPTY_POLL_MS);
  }
}

const notSent = (result: string) =>
  `The message is sitting in Copilot’s composer but was not sent (${result}). Show Copilot and press Enter there.`;

const DISABLED = "Copilot's send control is disabled";
const ANSWERING = 'Copilot is still answering';

/** Sends what was typed; `text` is typed again after an unstick cleared the composer. */
export async function sendMessage(d: Drive, text: string): Promise<void> {
  const started = Date.now();
  const deadline = started + SEND_LIMIT_MS;
  let disabledSince: number | null = null;
  let lastResult = '';
  let pressedOk = false;
  let took = false;
  while (Date.now() < deadline) {
    stopIfCancelled(d);
    const pressed = await copilot.submit();
    lastResult = pressed.result;
    if (pressed.ok) {
      pressedOk = true;
      took = await pressTook();
      break;
    }
    if (pressed.result.startsWith(DISABLED)) {
      disabledSince ??= Date.now();
      if (!(await waitStoppedTakingFiles(d, deadline))) break;
      continue;
    }
    if (pressed.result.startsWith(ANSWERING)) {
      const stuck = await stuckNow(STUCK_GAP_MS);
      if (stuck) {
        d.state(`stuck — ${stuck}; recovering`, true);
        d.note(`recovered: ${await copilot.unstick()}`);
        await typeMessage(d, text);
      }
      continue;
    }
    if ((await copilot.dismissNotice()) > 0) {
      d.note('dismissed a notice and pressed again');
      continue;
    }
    throw new Error(notSent(pressed.result));
  }
  if (disabledSince !== null) {
    const s = Math.round((Date.now() - disabledSince) / 1000);
    d.note(`Send stayed disabled for ${s}s (${await copilot.composerChars()} characters left)`);
  }
  if (took) return;
  // Refused until the time ran out: the page never let the message go.
  if (!pressedOk) throw new Error(notSent(lastResult || 'the send timed out'));
  await clickUntilSent(d, deadline);
}

/** The press did not take: settle uploads, clear notices, then click Send while that may help. */
async function clickUntilSent(d: Drive, deadline: number): Promise<void> {
  const taking = await stillTakingFiles();
  if (taking) await waitStoppedTakingFiles(d, deadline);
  const dismissed = await copilot.dismissNotice();
  let clicks = 0;
  let stillTaking = taking;
  do {
    stopIfCancelled(d);
    await copilot.submitClick();
    clicks += 1;
    if (await pressTook()) {
      d.note(
        `Enter did not take; clicking Send did (${clicks === 1 ? 'once' : `${clicks} times`})`,
      );
      return;
    }
    stillTaking = await stillTakingFiles();
    if (stillTaking) await sleep(CLICK_PAUSE_MS);
  } while (stillTaking && Date.now() < deadline);
  const why =
    taking || stillTaking
      ? 'The page was still taking attachments.'
      : dismissed > 0
        ? 'Notices were dismissed without effect.'
        : 'No notice was up and no upload was in flight, so the page is refusing for a reason it is not showing.';
  throw new Error(
    `The message was typed, but Enter did nothing and neither did clicking Send (${clicks === 1 ? 'once' : `${clicks} times`}). ${why} Show Copilot to see the page.`,
  );
}
