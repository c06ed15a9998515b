// The plain relay (agent "copilot"): the user's words go to Copilot as they are, with the files
// they name attached (or named in the project's OneDrive copy), and Copilot's answer comes back
// into the conversation. Every step is recorded; a failing one files an incident.

import { errorText } from '../../ipc/bridge';
import { context, fs, mirror } from '../../ipc/commands';
import { logEvent } from '../../ipc/devlog';
import { captureProduced } from '../../copilot/steps/capture';
import { holdPane, type PaneHold } from '../../copilot/steps/queue';
import { openThread, recordThread } from '../../copilot/steps/thread';
import { Cancelled, RelayTurn } from '../../copilot/steps/run';
import { copilotExchangeUsage } from '../cost';
import { nextTurnId, withTurnBegun, withTurnEnded } from '../conversation';
import { conversationRoot, findConversation, updateConversation } from '../conversationStore';
import { applyUpdate } from '../sessionEvents';
import { acceptedTypes, accepts } from './acceptTypes';
import {
  attachStep,
  openPane,
  readAnswerStep,
  readyStep,
  sendStep,
  typeStep,
  uploadStep,
  waitStep,
} from './exchange';
import { oneDriveVerdict, readLearning, readPrepared } from './oneDrive';
import { namedFiles } from './pathTokens';
import { cleanAnswer } from './clean';
import { withheldReason } from './withheld';

export const RELAY_WHY = 'the plain relay sends your words verbatim';
export const QUEUED = 'another conversation is driving the page; this turn is queued behind it';

/**
 * Where a conversation's Copilot thread is remembered: under the open folder, for a side
 * conversation that carries nothing of the folder too, and under "" when no folder is open.
 */
export const threadsKey = (): string => conversationRoot() ?? '';

const cancelled = new Set<string>();

export function cancelRelay(id: string): void {
  cancelled.add(id);
}

const folderName = (root: string) =>
  root
    .replace(/[\\/]+$/, '')
    .split(/[\\/]/)
    .pop() || root;

export const mirrorSentence = (root: string, slug: string) =>
  `[The project "${folderName(root)}" is copied, with its folder tree, to my OneDrive under Quorvane/${slug}. When the question is about its code or docs, open the files there.]`;

export function namedInOneDrive(items: { rel: string; cloud: string }[]): string {
  const list = items.map((f) => `${f.cloud} (my project's ${f.rel})`).join(', ');
  return `(${items.length === 1 ? 'That file is' : 'Those files are'} current in my OneDrive: ${list}. Open them there.)`;
}

export const attachedSentence = (rels: string[]) =>
  `(Attached: ${rels.join(', ')}, the current version.)`;

interface RelayFiles {
  named: { rel: string; cloud: string }[];
  attach: { rel: string; path: string }[];
  withheld: string[];
}

/** The files the text names, each named in OneDrive, attached, staged and attached, or withheld. */
async function relayFiles(root: string, text: string, prepare: boolean): Promise<RelayFiles> {
  const out: RelayFiles = { named: [], attach: [], withheld: [] };
  const rels = namedFiles(text);
  if (!rels.length) return out;
  const stats = await fs.stat(rels.map((rel) => `${root}/${rel}`)).catch(() => []);
  const files = rels.filter((_, i) => stats[i]?.exists && !stats[i].isDir);
  if (!files.length) return out;
  const prepared = prepare
    ? readPrepared(await mirror.prepare(root, files).catch(() => null))
    : null;
  const learning = readLearning(root);
  const types = await acceptedTypes();
  for (const rel of files) {
    const v = oneDriveVerdict(rel, prepared, learning);
    if (v.named && prepared) {
      out.named.push({ rel, cloud: `${prepared.cloud}/${rel}` });
    } else if (accepts(types, rel)) {
      out.attach.push({ rel, path: `${root}/${rel}` });
    } else {
      try {
        const staged = await context.stageUpload(root, rel);
        out.attach.push({ rel, path: staged.path });
      } catch (e) {
        out.withheld.push(`${rel} (${withheldReason(errorText(e)) ?? errorText(e)})`);
      }
    }
  }
  return out;
}

/** Runs one relay turn for the conversation's draft. */
export async function runRelayTurn(id: string, draft: string): Promise<void> {
  const c = findConversation(id);
  if (!c) return;
  cancelled.delete(id);
  const turnId = nextTurnId();
  const first = c.turns.length === 0;
  updateConversation(id, (x) =>
    withTurnBegun(x, draft, [{ kind: 'text', text: draft }], turnId, [], Date.now()),
  );
  const sink = (u: Record<string, unknown>) => applyUpdate(id, u);
  const run = new RelayTurn({
    turnId,
    sessionId: id,
    agentId: c.agentId,
    promptChars: draft.length,
    sink,
    cancelled: () => cancelled.has(id),
  });
  let error: string | null = null;
  let stopReason = 'end_turn';
  let hold: PaneHold | null = null;
  try {
    hold = await run.step('queue', 'Wait for the Copilot pane', async (d) => {
      const h = await holdPane(id, () => d.note(QUEUED), d.cancelled);
      if (h.after) d.note(`waited ${h.waitedMs} ms behind ${h.after}`);
      return h;
    });
    const root = c.mode === 'project' ? conversationRoot() : null;
    let text = draft;
    let files: RelayFiles = { named: [], attach: [], withheld: [] };
    if (root) {
      const status = (await mirror.status(root).catch(() => null)) as {
        enabled?: boolean;
        slug?: string;
      } | null;
      const active = status?.enabled === true && !readLearning(root).off;
      if (first && active) {
        await mirror
          .refresh(root)
          .catch((e: unknown) =>
            logEvent('copilot', 'warn', `refresh before a Copilot turn failed: ${errorText(e)}`),
          );
        text = `${text}\n\n${mirrorSentence(root, String(status?.slug ?? ''))}`;
      }
      files = await relayFiles(root, draft, active);
      if (files.named.length) text = `${text}\n\n${namedInOneDrive(files.named)}`;
      if (files.withheld.length) {
        sink({ type: 'agent_notice', text: `Not sent to Copilot: ${files.withheld.join(', ')}` });
      }
    }
    await openPane(run);
    const threads = threadsKey();
    await run.step('thread', 'Open this conversation’s Copilot thread', (d) =>
      openThread(d, threads, id),
    );
    await readyStep(run, '');
    if (files.attach.length) {
      const attached = await attachStep(
        run,
        '',
        files.attach.map((f) => f.path),
      );
      if (attached.ok) {
        await uploadStep(run, '', files.attach.length, attached.before);
        text = `${text}\n\n${attachedSentence(files.attach.map((f) => f.rel))}`;
      } else {
        sink({ type: 'agent_notice', text: `The files were not attached (${attached.result}).` });
      }
    }
    await typeStep(run, '', text);
    const before = await sendStep(run, '', text);
    await recordThread(threads, id);
    await waitStep(run, '', before, true);
    // A new chat has its id only once the first answer is in.
    await recordThread(threads, id);
    const answer = await readAnswerStep(run);
    const shown = cleanAnswer(answer.text);
    if (shown) sink({ type: 'agent_message_delta', text: shown });
    sink(copilotExchangeUsage(text.length, answer.text.length));
    const produced = await run.step('files', 'Take out the files Copilot produced', (d) =>
      captureProduced(d, id),
    );
    for (const artifact of produced.artifacts) sink({ type: 'artifact', artifact });
    for (const notice of produced.notices) sink({ type: 'agent_notice', text: notice });
  } catch (e) {
    if (e instanceof Cancelled || cancelled.has(id)) stopReason = 'cancelled';
    else {
      error = errorText(e);
      stopReason = 'error';
    }
  } finally {
    hold?.release();
    run.finish(stopReason);
    cancelled.delete(id);
  }
  updateConversation(id, (x) => withTurnEnded(x, stopReason, error, Date.now()));
}
