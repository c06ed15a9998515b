// Sending a gathered context: wait until Copilot is ready (cancellable), hand over the uploads and
// wait for them, type the message (or let the page's own insert put it in the box) and press
// Enter. A file the desktop program refuses to upload for where it lies or what it is named is
// withheld with that reason; it is never put in the message as text instead.

import { copilot } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { logEvent } from '../ipc/devlog';
import { PRODUCT_NAME } from '../workbench/title';
import { recompose, withheld, type SendContext } from './gather';
import { readInsertResult } from './steps/readings';
import { Cancelled, type Drive } from './steps/run';
import { uploadsSeen, waitForUploads } from './steps/uploads';
import { useCopilotStore, type WaitState } from './copilotStore';

export type SendOutcome =
  | { kind: 'sent' }
  /** The message is in Copilot's box for the person to send. */
  | { kind: 'composed' }
  /** `copied`: the text goes to the clipboard (false when it already sits in Copilot's box). */
  | { kind: 'error'; text: string; copy?: boolean }
  /** The page's insert runs; its verdict arrives as an event. */
  | { kind: 'pending' }
  | { kind: 'cancelled' };

export const READY_POLL_MS = 400;
export const READY_LIMIT_MS = 5 * 60_000;

export const NO_COMPOSER =
  'Copilot’s message box was not found on the page. It may still be loading — or Microsoft has changed the page and the selectors need updating.';
export const NO_BRIDGE = `The page has not run ${PRODUCT_NAME}’s insert script. Give the pane a moment to finish loading, or close and reopen it.`;
export const REFUSED = 'The page refused the text.';

export const unsentText = (result: string) =>
  `The message is in Copilot’s box but was not sent (${result}). Press Enter there to send it.`;

const WITHHELD_SECRET = 'withheld — the desktop program refused it as secret-bearing';
const WITHHELD_OUTSIDE = 'withheld — it lies outside the workspace, or a link leads out of it';

const REFUSALS: [RegExp, string][] = [
  [/^refusing to send a secret-bearing file to a third party: (.+)$/, WITHHELD_SECRET],
  [/^refusing to send a file from outside the workspace to a third party: (.+)$/, WITHHELD_OUTSIDE],
  [/^(.+) is withheld as a secret$/, WITHHELD_SECRET],
  [/^(.+) is not a path inside the workspace$/, WITHHELD_OUTSIDE],
];

/**
 * The file and the reason when a staging or attach failure is the desktop program refusing a file
 * for where it lies or what it is named; null for any other failure.
 */
export function refusedFile(error: string): { path: string; reason: string } | null {
  for (const [pattern, reason] of REFUSALS) {
    const m = pattern.exec(error);
    if (m) return { path: m[1], reason };
  }
  return null;
}

const sleep = (ms: number, signal?: AbortSignal) =>
  new Promise<void>((done) => {
    const t = setTimeout(done, ms);
    signal?.addEventListener('abort', () => (clearTimeout(t), done()), { once: true });
  });

const set = (patch: Partial<ReturnType<typeof useCopilotStore.getState>>) =>
  useCopilotStore.setState(patch);

function addNote(note: string) {
  const was = useCopilotStore.getState().sendNote;
  set({ sendNote: was ? `${was} ${note}` : note });
}

function readyState(raw: unknown): string {
  if (raw && typeof raw === 'object') {
    const r = raw as { ready?: unknown; state?: unknown };
    if (r.ready === true) return 'ready';
    return typeof r.state === 'string' ? r.state : 'unknown';
  }
  return typeof raw === 'string' ? raw : 'unknown';
}

const waitStateOf = (state: string): WaitState =>
  state === 'no-control' || state === 'no-bridge' ? state : 'busy';

/** Null once Copilot takes a message; the failure sentence, or 'cancelled'. */
async function waitUntilReady(signal: AbortSignal): Promise<string | null> {
  const started = Date.now();
  for (;;) {
    if (signal.aborted) return 'cancelled';
    const state = readyState(await copilot.ready().catch((e: unknown) => errorText(e)));
    // A disabled send control with nothing typed is a page waiting for its message.
    if (state === 'ready' || state === 'send-disabled') {
      set({ waiting: false, waitState: null });
      return null;
    }
    set({ waiting: true, waitState: waitStateOf(state) });
    if (Date.now() - started >= READY_LIMIT_MS)
      return `The send failed: Copilot never became ready to send (${state}).`;
    await sleep(READY_POLL_MS, signal);
  }
}

/**
 * Waits until the page has the files, with the wait a Copilot turn uses; a note when that could
 * not be seen for certain.
 */
async function confirmUploads(
  files: number,
  before: number,
  signal: AbortSignal,
): Promise<string | null> {
  const quiet = () => undefined;
  const d: Drive = { cancelled: () => signal.aborted, note: quiet, warn: quiet, state: quiet };
  try {
    const done = await waitForUploads(d, files, before);
    return done.confident ? null : done.detail;
  } catch (e) {
    // A cancel is seen by the caller; anything else is what could not be confirmed.
    return e instanceof Cancelled ? null : errorText(e);
  }
}

/** Hands the uploads over; the context as it goes (files withheld, or all of them as text). */
async function attach(start: SendContext, signal: AbortSignal): Promise<SendContext> {
  let ctx = start;
  while (ctx.attachments.length > 0) {
    const seenBefore = await uploadsSeen().catch(() => 0);
    let answer: unknown;
    try {
      answer = await copilot.attach(ctx.attachments.map((a) => a.path));
    } catch (e) {
      const text = errorText(e);
      const refused = refusedFile(text);
      if (refused) {
        const rel = ctx.attachments.find((a) => a.path === refused.path)?.rel ?? refused.path;
        logEvent('copilot', 'warn', `withheld ${rel} from Copilot: ${text}`);
        addNote(`Withheld: ${rel} (${refused.reason}).`);
        const next = withheld(ctx, refused.path, refused.reason);
        // A refusal that names no file of this send would repeat forever: stop sending files.
        if (next === ctx) return recompose({ ...ctx, attachments: [] });
        ctx = next;
        continue;
      }
      if (text.startsWith('unsupported DevTools method')) set({ cdpAvailable: false });
      addNote(`The files went as text: the upload could not be made (${text}).`);
      return recompose(ctx, true);
    }
    const result = answer as { ok?: unknown; result?: unknown } | null;
    if (!result || result.ok !== true) {
      addNote(
        `The files went as text: the page did not take them (${String(result?.result ?? 'no answer')}).`,
      );
      return recompose(ctx, true);
    }
    set({ cdpAvailable: true });
    const unconfirmed = await confirmUploads(ctx.attachments.length, seenBefore, signal);
    if (unconfirmed) {
      logEvent('copilot', 'warn', `send: upload completion could not be observed (${unconfirmed})`);
      addNote(`The upload could not be confirmed (${unconfirmed}).`);
    }
    return ctx;
  }
  return ctx;
}

let insertPending = false;

export async function runSend(start: SendContext, signal: AbortSignal): Promise<SendOutcome> {
  const store = useCopilotStore.getState();
  set({ lastSentText: start.message });
  if (!store.native && !(await store.ensurePane()))
    return { kind: 'error', text: 'The send failed: the Copilot pane could not be opened.' };
  const ready = await waitUntilReady(signal);
  if (ready === 'cancelled') return { kind: 'cancelled' };
  if (ready) return { kind: 'error', text: ready };

  const ctx =
    useCopilotStore.getState().cdpAvailable === false
      ? recompose(start, true)
      : await attach(start, signal);
  if (signal.aborted) return { kind: 'cancelled' };
  if (!ctx.message) {
    return { kind: 'error', text: 'Nothing to send — every file was withheld.', copy: false };
  }
  set({ lastSentText: ctx.message });
  const typed = await copilot.type(ctx.message);
  if (!typed.ok) {
    insertPending = true;
    await copilot.insert(ctx.message);
    return { kind: 'pending' };
  }
  const pressed = await copilot.submit();
  if (!pressed.ok) return { kind: 'error', text: unsentText(pressed.result), copy: false };
  return { kind: 'sent' };
}

/** How a send that fell back to the page's insert ended. */
export function insertOutcome(payload: unknown): SendOutcome {
  if (!insertPending) return { kind: 'cancelled' };
  insertPending = false;
  const result = readInsertResult(payload);
  if (result === 'ok') return { kind: 'composed' };
  if (result === 'no-composer') return { kind: 'error', text: NO_COMPOSER };
  if (result === 'no-bridge') return { kind: 'error', text: NO_BRIDGE };
  if (result === 'refused') return { kind: 'error', text: REFUSED };
  if (result.startsWith('error: unexpected payload'))
    return { kind: 'error', text: `The send returned something unexpected: ${result}` };
  return { kind: 'error', text: `The send failed: ${result}` };
}
