// The steps of one Copilot message, shared by the plain relay and Tolvar's Copilot turns: open the
// pane, wait until Copilot is ready, attach and wait for the uploads, type, send, wait for the
// answer and read it. Step ids carry "m" and the message's number in a batched turn.

import { useCopilotStore } from '../../stores/copilotStore';
import { answerCount, waitForAnswer } from '../../copilot/steps/answer';
import { readResponse, type ResponseReading } from '../../copilot/steps/readings';
import { checkSignedIn, waitForPaneLoad, waitUntilReady } from '../../copilot/steps/ready';
import type { RelayTurn } from '../../copilot/steps/run';
import { sendMessage, typeMessage } from '../../copilot/steps/send';
import {
  attachFiles,
  uploadsSeen,
  waitForUploads,
  type AttachOutcome,
  type UploadsDone,
} from '../../copilot/steps/uploads';
import { copilot } from '../../ipc/commands';

export const PANE_NOT_OPENED = 'The Copilot pane could not be opened.';

export async function openPane(run: RelayTurn): Promise<void> {
  await run.step('pane', 'Open the Copilot pane', async (d) => {
    const pane = useCopilotStore.getState();
    if (!pane.native && !(await pane.ensurePane()) && !useCopilotStore.getState().native) {
      throw new Error(PANE_NOT_OPENED);
    }
    if (!(await waitForPaneLoad(d))) throw new Error(PANE_NOT_OPENED);
  });
}

export const checkAuth = (run: RelayTurn) =>
  run.step('auth', 'Check Copilot is signed in', (d) => checkSignedIn(d));

/** "m2-" in a turn of several messages, "" otherwise. */
export const messagePrefix = (n: number, count: number) => (count > 1 ? `m${n}-` : '');

export const readyStep = (run: RelayTurn, prefix: string, label = 'Wait for Copilot to be ready') =>
  run.step(`${prefix}ready`, label, (d) => waitUntilReady(d));

export interface Attached extends AttachOutcome {
  /** The upload counter before attaching. */
  before: number;
}

export function attachStep(run: RelayTurn, prefix: string, paths: string[]): Promise<Attached> {
  const label = `Attach ${paths.length} file${paths.length === 1 ? '' : 's'}`;
  return run.step(
    `${prefix}attach`,
    label,
    async (d) => {
      const before = await uploadsSeen();
      const r = await attachFiles(paths);
      d.note(r.ok ? `handed over: ${paths.length}` : `refused: ${r.result}`);
      return { ...r, before };
    },
    'edit',
  );
}

export const uploadStep = (
  run: RelayTurn,
  prefix: string,
  files: number,
  before: number,
): Promise<UploadsDone> =>
  run.step(`${prefix}upload`, 'Wait for the upload to finish', async (d) => {
    const done = await waitForUploads(d, files, before);
    d.note(`${done.verdict}: ${done.detail} (${done.ms} ms)`);
    return done;
  });

export const typeStep = (run: RelayTurn, prefix: string, text: string) =>
  run.step(`${prefix}type`, 'Type the message into Copilot', async (d) => {
    await typeMessage(d, text);
    d.note(`${text.length} characters`);
  });

/** Sends what was typed; answers the answer count read before the send. */
export async function sendStep(run: RelayTurn, prefix: string, text: string): Promise<number> {
  const before = await answerCount();
  await run.step(`${prefix}send`, 'Send it', (d) => sendMessage(d, text), 'execute');
  return before;
}

export const waitStep = (run: RelayTurn, prefix: string, before: number, last: boolean) =>
  run.step(
    `${prefix}wait`,
    last ? 'Wait for Copilot to answer' : 'Wait for the acknowledgement',
    (d) => waitForAnswer(d, before),
  );

export const unreadable = (state: string) =>
  `Copilot’s answer could not be read off the page (${state}). The answer is still there — Show Copilot to read it, and run Copilot: Diagnostics to see whether the extractor’s anchor has moved.`;
export const ownMessage = (via: string) =>
  `What came off the page was our own message, not Copilot’s answer (read by ${via}). The answer is still in the pane — Show Copilot to read it.`;

const EMPTY_STATES = new Set(['no-answer', 'no-response', 'empty']);

/** Reads the answer: only an image or empty is accepted as such; unreadable or our own text fails. */
export function readAnswerStep(run: RelayTurn): Promise<ResponseReading> {
  return run.step(
    'read',
    'Read Copilot’s answer',
    async (d) => {
      const r = readResponse(await copilot.response());
      if (r.state === 'ok' || EMPTY_STATES.has(r.state)) {
        if (!r.text.trim()) {
          d.note(r.images > 0 ? 'the answer is only an image' : 'the answer is empty');
          return { ...r, text: '' };
        }
      } else throw new Error(unreadable(r.state));
      if (/^you said/i.test(r.text.trim())) throw new Error(ownMessage(r.via || 'unknown'));
      d.note(`${r.text.length} characters (read by ${r.via || 'unknown'})`);
      return r;
    },
    'read',
  );
}
