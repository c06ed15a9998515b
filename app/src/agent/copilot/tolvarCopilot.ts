// A Tolvar turn routed to Copilot: the question with the files it is about (uploaded, named in the
// OneDrive copy or inlined, across one or more messages), the turns Copilot missed and the
// contracts for its answer; then the answer read back, Copilot's requests for more files answered
// (two automatic rounds), its patches queued for review and the carry told of the exchange.

import { errorText } from '../../ipc/bridge';
import { context as contextCommands, fs, mirror } from '../../ipc/commands';
import { logEvent } from '../../ipc/devlog';
import { rereadTorn } from '../../copilot/steps/answer';
import { captureProduced } from '../../copilot/steps/capture';
import { holdPane, type PaneHold } from '../../copilot/steps/queue';
import { readDiagnostics } from '../../copilot/diagnostics';
import { Cancelled, RelayTurn } from '../../copilot/steps/run';
import { openThread, recordThread } from '../../copilot/steps/thread';
import { copilot } from '../../ipc/commands';
import { copilotExchangeUsage } from '../cost';
import { conversationRoot, findConversation } from '../conversationStore';
import { memoryBlockFor } from '../promptAdditions';
import { damagedLines, findEdits, type FoundEdits } from '../review/copilotEdits';
import {
  correctionChat,
  correctionMessage,
  decideAll,
  escalationChat,
  parkedText,
  refusedWriteText,
  resendPaths,
} from '../review/decide';
import { applyUpdate } from '../sessionEvents';
import { blockMode, buildBlock, recordTurn, summaryLine } from '../tolvar/carry';
import { isSecretBearingPath } from '../tolvar/gathered';
import { ownWords, type RouteDecision } from '../tolvar/route';
import { dueForCompaction } from '../tolvar/compaction';
import {
  compactCarry,
  escalateToClaude,
  escalationsSpent,
  lastScope,
  rememberScope,
  tolvarMemory,
  tolvarRound,
  type Escalation,
} from '../tolvar/turn';
import type { CopilotResult, NextRound } from '../tolvar/copilotSeam';
import { parseBrief, productText, readBrief } from '../workspaceNote';
import { acceptedTypes, accepts } from './acceptTypes';
import { rewriteMirrorPaths, cleanAnswer } from './clean';
import { composeMessage, missedSection, type InlineText, type MessageFile } from './compose';
import { IMAGE_ASK, STOP_ZERO_NOTE } from './contract';
import {
  attachStep,
  checkAuth,
  messagePrefix,
  openPane,
  readAnswerStep,
  readyStep,
  sendStep,
  typeStep,
  uploadStep,
  waitStep,
} from './exchange';
import { exchangeDetail, exchangeTitle } from './exchangeStep';
import {
  beginLedgerTurn,
  decide,
  expectations,
  forgetSent,
  newLedger,
  recordSent,
  type Ledger,
} from './ledger';
import { runLocal } from './local';
import { QUEUED, threadsKey } from './relay';
import { answerNeeds } from './needRound';
import {
  LEARNING_OFF_WHY,
  oneDriveVerdict,
  readLearning,
  readPrepared,
  teach,
  writeLearning,
  type OneDriveVerdict,
  type Prepared,
} from './oneDrive';
import { namedFiles } from './pathTokens';
import {
  budget,
  messageTooLong,
  NEED_ROUNDS,
  planBatches,
  planNote,
  routeOf,
  type PlannedFile,
} from './routes';
import { readForCopilot } from './fileText';
import { withheldReason } from './withheld';

interface CopilotMemory {
  ledger: Ledger;
  about: string | null;
  /** The workspace structure went to this thread. */
  structureSent: boolean;
  /** The user's own question of the running turn: a correction round is asked about it. */
  asked: string;
  /** Rounds of the running turn so far, and how many of them were sent again for files. */
  rounds: number;
  again: number;
  /** Files for Claude that wait while a correction of the same round runs first. */
  escalating: Escalation[];
}

const memories = new Map<string, CopilotMemory>();

function memoryOf(id: string): CopilotMemory {
  let m = memories.get(id);
  if (!m)
    memories.set(
      id,
      (m = {
        ledger: newLedger(),
        about: null,
        structureSent: false,
        asked: '',
        rounds: 0,
        again: 0,
        escalating: [],
      }),
    );
  return m;
}

const NO_FILE_INTENTS = new Set(['image', 'm365', 'web', 'chat']);

/** What a round ends with: a further round to run, or patches for Claude to make. */
interface RoundEnd {
  stopReason: string;
  messages: number;
  next?: NextRound;
  escalation?: Escalation;
}

/** The seam's body: a Copilot turn, or a "/local" answer. */
export async function runTolvarCopilot(
  id: string,
  decision: RouteDecision,
): Promise<CopilotResult> {
  if (decision.road === 'local') return runLocal(id, decision);
  const c = findConversation(id);
  if (!c) return {};
  const tolvar = tolvarMemory(c);
  const mem = memoryOf(id);
  const round = tolvarRound(id) ?? { turnId: '', purpose: 'ask', attempt: 0 };
  if (round.purpose === 'ask') {
    mem.asked = ownWords(decision);
    mem.rounds = 0;
    mem.again = 0;
    mem.escalating = [];
  } else {
    mem.rounds += 1;
    if (round.purpose === 'again') mem.again += 1;
  }
  const lastTurn = c.turns[c.turns.length - 1];
  const base = lastTurn?.id ?? 't0';
  const turnId =
    mem.rounds > 0 ? `${base}r${mem.rounds}` : `${base}${decision.forced?.length ? 'g' : ''}`;
  const sink = (u: Record<string, unknown>) => applyUpdate(id, u);
  const run = new RelayTurn({
    turnId,
    sessionId: id,
    agentId: 'tolvar',
    promptChars: decision.question.length,
    sink,
    cancelled: () => tolvar.cancelled,
  });
  let hold: PaneHold | null = null;
  let end: RoundEnd;
  try {
    hold = await run.step('queue', 'Wait for the Copilot pane', async (d) => {
      const h = await holdPane(id, () => d.note(QUEUED), d.cancelled);
      if (h.after) d.note(`waited ${h.waitedMs} ms behind ${h.after}`);
      return h;
    });
    end = await turnBody(id, decision, run, sink, {
      exchange: mem.rounds,
      again: mem.again,
      correction: round.purpose === 'correction' ? round.attempt : 0,
      cardId: round.turnId || turnId,
    });
    run.finish(end.next ? end.stopReason : 'answered');
  } catch (e) {
    run.finish(e instanceof Cancelled || tolvar.cancelled ? 'cancelled' : 'failed');
    if (e instanceof Cancelled || tolvar.cancelled) return {};
    return { error: errorText(e) };
  } finally {
    hold?.release();
  }
  if (end.escalation) mem.escalating.push(end.escalation);
  // A correction goes first: the files handed to Claude wait until the corrections are over.
  if (end.next?.purpose === 'correction' || tolvar.cancelled)
    return { stopReason: end.stopReason, messages: end.messages, next: end.next };
  // Claude works on the disk, not the page: the pane is free for other conversations meanwhile.
  const waiting = mem.escalating.splice(0);
  for (const e of waiting) {
    if (tolvar.cancelled) break;
    const said = await escalateToClaude(id, e);
    if (said) sink({ type: 'agent_message_delta', text: `\n\n${said}` });
  }
  const stopReason = waiting.length && !end.next ? 'escalating' : end.stopReason;
  return { stopReason, messages: end.messages, next: end.next };
}

type Sink = (u: Record<string, unknown>) => void;

interface RoundPlace {
  /** The exchange's number in the turn, 0 for the first. */
  exchange: number;
  /** Rounds already sent again for files Copilot asked for. */
  again: number;
  /** The correction this round is, 0 when it is none. */
  correction: number;
  /** The route card the round runs under. */
  cardId: string;
}

/** One round of the turn, and what the orchestrator should run after it. */
async function turnBody(
  id: string,
  decision: RouteDecision,
  run: RelayTurn,
  sink: Sink,
  place: RoundPlace,
): Promise<RoundEnd> {
  const c = findConversation(id)!;
  const tolvar = tolvarMemory(c);
  const mem = memoryOf(id);
  const root = c.mode === 'project' ? conversationRoot() : null;
  const threads = threadsKey();
  await openPane(run);
  await checkAuth(run);
  const thread = await run.step('thread', 'Open this conversation’s Copilot thread', (d) =>
    openThread(d, threads, id),
  );
  if (thread.fresh) {
    forgetSent(mem.ledger);
    mem.about = null;
    mem.structureSent = false;
  }
  const { mode, limit } = blockMode(tolvar.carry, 'copilot', {
    recall: decision.recall === true,
    fresh: thread.fresh,
    newCopilotThread: thread.fresh,
  });
  const block = buildBlock(tolvar.carry, 'copilot', mode, limit);
  sink({
    type: 'tool_call',
    id: run.stepId('since-copilot'),
    title: 'What Copilot missed',
    kind: 'read',
    status: 'running',
  });
  sink({
    type: 'tool_call_update',
    id: run.stepId('since-copilot'),
    status: 'done',
    detail: { result: summaryLine(block) },
  });
  const missed = block.text
    ? { text: block.text, continuing: !thread.fresh, summary: summaryLine(block) }
    : null;
  const withFiles =
    !!root && c.mode !== 'talk' && !decision.recall && !NO_FILE_INTENTS.has(decision.intent ?? '');
  const brief = root && c.mode !== 'talk' ? await readBrief(root).catch(() => null) : null;
  const parsed = brief ? parseBrief(brief.raw) : null;
  let messages: string[];
  let plan: FilePlan | null = null;
  if (!withFiles) {
    sink({ type: 'agent_notice', text: 'No files' });
    messages = [noFilesMessage(decision, missed, parsed)];
  } else {
    plan = await planFiles(run, sink, id, root!, decision, mem, thread.fresh);
    const about = parsed?.about && parsed.about !== mem.about ? parsed.about : null;
    if (about) mem.about = about;
    messages = [];
    const memory = (await memoryBlockFor(c, ownWords(decision)).catch(() => '')).slice(0, 4000);
    const question = memory ? `${decision.question}\n\n${memory}` : decision.question;
    await sendBatches(
      run,
      sink,
      root!,
      decision,
      mem,
      plan,
      { about, missed, question, continuing: !thread.fresh },
      messages,
    );
  }
  if (!plan) {
    const text = messages[0];
    const tooLong = messageTooLong(text.length);
    if (tooLong) throw new Error(tooLong);
    await readyStep(run, '');
    await typeStep(run, '', text);
    const before = await sendStep(run, '', text);
    await recordThread(threads, id);
    await waitStep(run, '', before, true);
  }
  const threadId = await recordThread(threads, id);
  logEvent(
    'copilot',
    'info',
    threadId
      ? `thread for this conversation: ${threadId}`
      : 'no thread id was readable after the send',
  );
  const answer = await readAnswerStep(run);
  let text = answer.text;
  if (root && plan?.slug) text = rewriteMirrorPaths(text, plan.slug);
  if (!threadId) await rereadThreadId(threads, id);
  const sent = messages.join('\n\n');
  sink({
    type: 'tool_call',
    id: run.stepId('exchange'),
    title: exchangeTitle(place.exchange),
    kind: 'read',
    status: 'running',
  });
  sink({
    type: 'tool_call_update',
    id: run.stepId('exchange'),
    status: 'done',
    detail: { result: exchangeDetail(messages, text) },
  });
  sink(copilotExchangeUsage(sent.length, text.length));
  const needs = root
    ? await answerNeeds({
        root,
        answer: text,
        ledger: mem.ledger,
        round: place.again,
        rounds: NEED_ROUNDS,
      })
    : null;
  const shown = cleanAnswer(needs ? needs.shown : text);
  if (shown) sink({ type: 'agent_message_delta', text: shown });
  for (const note of needs?.notes ?? []) sink({ type: 'agent_message_delta', text: `\n\n${note}` });
  if (root && plan) learnFromAnswer(root, plan, needs?.asked ?? [], sink);
  tolvar.carry = recordTurn(tolvar.carry, 'copilot', ownWords(decision), text, block.through);
  if (dueForCompaction(tolvar.carry, decision.stop)) await compactCarry(id, run.record.id);
  const produced = await run.step('files', 'Take out the files Copilot produced', (d) =>
    captureProduced(d, id),
  );
  for (const artifact of produced.artifacts) sink({ type: 'artifact', artifact });
  for (const notice of produced.notices) sink({ type: 'agent_notice', text: notice });
  let after: Rejected = { notes: [] };
  if (root && plan && decision.kind === 'change' && !needs?.onlyRequest) {
    const found = await findEdits(
      {
        conversationId: id,
        root,
        answer: text,
        // The edit card names what the user asked, in a correction round too.
        question: mem.asked,
        allowed: plan.scope,
        expect: expectations(mem.ledger, plan.scope),
        change: true,
      },
      {
        step: (title, body) =>
          run.step(
            'patch',
            title,
            async (d) => {
              const r = await body();
              d.note(r.detail);
              return r.value;
            },
            'edit',
          ),
        readAgain: async () =>
          (
            await run.step('reread', 'Read the answer again', (d) =>
              rereadTorn(d, text, (t) => damagedLines(t).length > 0),
            )
          ).text,
        onRefused: (refused, wholeFile) =>
          sink({
            type: 'agent_message_delta',
            text: `\n\n${refusedWriteText(refused, wholeFile)}`,
          }),
      },
    );
    for (const note of found.notes) sink({ type: 'agent_message_delta', text: `\n\n${note}` });
    if (found.warning) sink({ type: 'agent_notice', text: found.warning });
    if (decision.stop === 0 && found.queued.length)
      sink({ type: 'agent_message_delta', text: `\n\n${STOP_ZERO_NOTE}` });
    after = afterRejected(id, decision, mem, found, place);
    for (const note of after.notes) sink({ type: 'agent_message_delta', text: `\n\n${note}` });
  }
  if (needs?.tree) mem.structureSent = false;
  const model = readDiagnostics(await copilot.diagnostics().catch(() => '')).answeredWith;
  if (model && model !== 'unknown')
    sink({
      type: 'usage',
      participant: 'copilot',
      step: 'answer',
      model: `Copilot · ${model}`,
      tokenBasis: 'none',
      usdBasis: 'flat-rate',
      costUsd: 0,
    });
  const messagesSent = messages.length;
  if (after.correction)
    return {
      stopReason: 'correcting',
      messages: messagesSent,
      next: after.correction,
      escalation: after.escalation,
    };
  if (after.escalation)
    return { stopReason: 'escalating', messages: messagesSent, escalation: after.escalation };
  if (needs?.again) {
    return {
      stopReason: 'needs-files',
      messages: messagesSent,
      next: { purpose: 'again', question: mem.asked, attempt: 0, files: needs.asked },
    };
  }
  return { stopReason: 'end_turn', messages: messagesSent };
}

interface Rejected {
  notes: string[];
  correction?: NextRound;
  escalation?: Escalation;
}

/**
 * What becomes of the patches and files that did not apply: sent back to Copilot to correct,
 * handed to Claude, or set aside with the reason and a message the user may send back themselves.
 */
function afterRejected(
  id: string,
  decision: RouteDecision,
  mem: CopilotMemory,
  found: FoundEdits,
  place: RoundPlace,
): Rejected {
  const attempt = place.correction;
  const waiting = mem.escalating.reduce((n, e) => n + e.outcomes.length, 0);
  const ctx = { attempt, stop: decision.stop, escalations: escalationsSpent(id) + waiting };
  const patches = decideAll(found.rejected, ctx);
  const wholes = decideAll(found.wholeFileRejected, {
    ...ctx,
    escalations: ctx.escalations + patches.escalate.length,
  });
  const out: Rejected = { notes: [] };
  const correct = [...patches.correct, ...wholes.correct];
  if (correct.length) {
    const wholeFiles = wholes.correct.length > 0;
    const resend = resendPaths(correct, attempt);
    for (const rel of resend) mem.ledger.requested.add(rel);
    const paths = correct.map((o) => o.rel);
    out.notes.push(correctionChat(paths, attempt, wholeFiles, resend));
    out.correction = {
      purpose: 'correction',
      question: correctionMessage(mem.asked, attempt, correct, wholeFiles),
      attempt: attempt + 1,
      files: resend,
    };
  }
  const escalate = [...patches.escalate, ...wholes.escalate];
  if (escalate.length) {
    const paths = escalate.map((o) => o.rel);
    out.notes.push(escalationChat(paths));
    out.escalation = {
      turnId: place.cardId,
      question: mem.asked,
      outcomes: escalate,
      proposal: found.answer,
      stop: decision.stop,
      intent: decision.intent ?? null,
    };
  }
  if (patches.park.length) out.notes.push(parkedText(patches.park, false));
  if (wholes.park.length) out.notes.push(parkedText(wholes.park, true));
  return out;
}

async function rereadThreadId(root: string, id: string): Promise<void> {
  for (let i = 0; i < 16; i++) {
    if (await recordThread(root, id)) return;
    await new Promise((done) => setTimeout(done, 500));
  }
}

function noFilesMessage(
  decision: RouteDecision,
  missed: { text: string; continuing: boolean; summary: string } | null,
  parsed: ReturnType<typeof parseBrief> | null,
): string {
  if (decision.intent === 'image') {
    const products = parsed ? productText(decision.question, parsed) : '';
    return [decision.question, products, IMAGE_ASK].filter(Boolean).join('\n\n');
  }
  const head = missed ? `${missedSection(missed)}\n\n` : '';
  return `${head}---\n\nTHE QUESTION:\n${decision.question}`;
}

export interface FilePlan {
  files: PlannedFile[];
  scope: string[];
  missing: string[];
  deferred: string[];
  withheld: { rel: string; reason: string }[];
  tree: { path: string; name: string; files: number; dirs: number } | null;
  prepared: Prepared | null;
  verdicts: Map<string, OneDriveVerdict>;
  slug: string;
}

async function planFiles(
  run: RelayTurn,
  sink: Sink,
  id: string,
  root: string,
  decision: RouteDecision,
  mem: CopilotMemory,
  freshThread: boolean,
): Promise<FilePlan> {
  const ledger = mem.ledger;
  beginLedgerTurn(ledger);
  const forced = [
    ...(decision.forced ?? []),
    ...namedFiles(ownWords(decision)),
    ...ledger.requested,
  ];
  const pick = await run.step(
    'pick',
    'Pick the files this question is about',
    async (d) => {
      const p = ((await contextCommands.select(root, ownWords(decision), 60, lastScope(id))) ??
        {}) as {
        picked?: { rel: string; size: number }[];
        withheld?: { rel: string; reason: string }[];
        scope?: unknown;
      };
      rememberScope(id, p.scope);
      const picked = (p.picked ?? []).map((f) => f.rel);
      const extra = forced.filter((rel, i) => forced.indexOf(rel) === i && !picked.includes(rel));
      const stats = extra.length
        ? await fs.stat(extra.map((r) => `${root}/${r}`)).catch(() => [])
        : [];
      const present = extra.filter((_, i) => stats[i]?.exists && !stats[i].isDir);
      const missing = extra.filter((r) => !present.includes(r));
      for (const r of missing) ledger.requested.delete(r);
      d.note(`${picked.length} picked, ${present.length} named, ${missing.length} missing`);
      return {
        rels: [...present, ...picked],
        forced: new Set([...present, ...forced]),
        missing,
        withheld: p.withheld ?? [],
      };
    },
    'search',
  );
  const budgeted = budget(
    pick.rels.map((rel) => ({ rel, forced: pick.forced.has(rel) })),
    new Set(ledger.sent.keys()),
  );
  const stats = budgeted.send.length
    ? await fs.stat(budgeted.send.map((r) => `${root}/${r}`)).catch(() => [])
    : [];
  let tree: FilePlan['tree'] = null;
  if (freshThread || !mem.structureSent) {
    try {
      const t = (await contextCommands.treeFile(root)) as {
        path: string;
        rel?: string;
        files: number;
        dirs: number;
      };
      tree = { path: t.path, name: 'workspace-tree.txt', files: t.files, dirs: t.dirs };
    } catch (e) {
      sink({
        type: 'agent_notice',
        text: `The workspace tree file could not be made: ${errorText(e)}`,
      });
    }
  }
  const status = (await mirror.status(root).catch(() => null)) as {
    enabled?: boolean;
    slug?: string;
  } | null;
  const learning = readLearning(root);
  const prepared =
    status?.enabled && !learning.off
      ? readPrepared(await mirror.prepare(root, budgeted.send).catch(() => null))
      : null;
  const types = await acceptedTypes();
  sink({
    type: 'agent_notice',
    text:
      types.from === 'input'
        ? 'Accepted types: read from Copilot’s upload control'
        : 'Accepted types: the published list',
  });
  const verdicts = new Map<string, OneDriveVerdict>();
  const files: PlannedFile[] = budgeted.send.map((rel, i) => {
    const s = stats[i];
    const disk = s?.exists ? { size: s.size, mtimeMs: s.mtimeMs } : null;
    const decisionOf = decide(ledger, rel, disk);
    const v = prepared || learning.off ? oneDriveVerdict(rel, prepared, learning) : null;
    if (v) verdicts.set(rel, v);
    const road = routeOf(disk?.size ?? 0, decisionOf, {
      secret: isSecretBearingPath(rel),
      oneDrive: !!v?.named,
      accepted: accepts(types, rel),
    });
    return {
      rel,
      size: disk?.size ?? 0,
      mtimeMs: disk?.mtimeMs ?? 0,
      decision: decisionOf,
      road,
      why:
        road === 'withheld'
          ? 'its name marks it as holding secrets'
          : v && !v.named && v.why !== LEARNING_OFF_WHY
            ? v.why
            : undefined,
      cloud: v?.named && prepared ? `${prepared.cloud}/${rel}` : undefined,
    };
  });
  sink({
    type: 'agent_notice',
    text: `Room left: ${ledger.sent.size} of 60 files spent in this conversation`,
  });
  return {
    files,
    scope: files.filter((f) => f.road !== 'withheld').map((f) => f.rel),
    missing: pick.missing,
    deferred: budgeted.deferred.map((d) => d.rel),
    withheld: [
      ...pick.withheld,
      ...files
        .filter((f) => f.road === 'withheld')
        .map((f) => ({ rel: f.rel, reason: f.why ?? '' })),
    ],
    tree,
    prepared,
    verdicts,
    slug: String(status?.slug ?? ''),
  };
}

interface Tail {
  about: string | null;
  missed: { text: string; continuing: boolean; summary: string } | null;
  question: string;
  continuing: boolean;
}

async function sendBatches(
  run: RelayTurn,
  sink: Sink,
  root: string,
  decision: RouteDecision,
  mem: CopilotMemory,
  plan: FilePlan,
  tail: Tail,
  messages: string[],
): Promise<void> {
  const batches = planBatches(plan.files, !!plan.tree);
  sink({ type: 'agent_notice', text: `Plan: ${planNote(plan.files, batches)}` });
  const count = batches.length;
  for (const batch of batches) {
    const n = batch.index;
    const prefix = messagePrefix(n, count);
    const first = n === 1;
    const last = n === count;
    await readyStep(run, prefix, `Wait for Copilot to be ready (m${n})`);
    const uploads: { file: PlannedFile; path: string; staged: boolean }[] = [];
    const inline: PlannedFile[] = [...batch.inline];
    for (const f of batch.attach) {
      if (f.road === 'stage') {
        try {
          uploads.push({
            file: f,
            path: (await contextCommands.stageUpload(root, f.rel)).path,
            staged: true,
          });
        } catch (e) {
          const reason = withheldReason(errorText(e));
          if (reason) plan.withheld.push({ rel: f.rel, reason });
          else inline.push(f);
        }
      } else uploads.push({ file: f, path: `${root}/${f.rel}`, staged: false });
    }
    const handOver = [
      ...(first && plan.tree ? [plan.tree.path] : []),
      ...uploads.map((u) => u.path),
    ];
    let attached: string[] = [];
    let notAttached: string | null = null;
    if (handOver.length) {
      const a = await attachStep(run, prefix, handOver);
      if (a.ok) {
        await uploadStep(run, prefix, handOver.length, a.before);
        attached = uploads.map((u) => u.file.rel);
      } else {
        notAttached = a.result;
        sink({
          type: 'agent_notice',
          text: `the upload did not happen (${a.result}) — sent as text`,
        });
        if (withheldReason(a.result)) {
          for (const u of uploads)
            plan.withheld.push({ rel: u.file.rel, reason: withheldReason(a.result)! });
        } else inline.push(...uploads.map((u) => u.file));
      }
    }
    const text = await run.step(`${prefix}compose`, 'Compose the message', async (d) => {
      const texts: InlineText[] = [];
      for (const f of inline) {
        const got = await readForCopilot(root, f.rel);
        if (got.kind === 'text') texts.push({ rel: f.rel, text: got.text });
        else if (got.kind === 'withheld') plan.withheld.push({ rel: f.rel, reason: got.reason });
        else texts.push({ rel: f.rel, text: null, error: got.error });
      }
      const inThis: MessageFile[] = [
        ...attached.map((rel) =>
          messageFile(
            plan,
            rel,
            uploads.find((u) => u.file.rel === rel)?.staged ? 'staged' : 'attached',
          ),
        ),
        ...texts.filter((t) => t.text !== null).map((t) => messageFile(plan, t.rel, 'inline')),
      ];
      const composed = composeMessage({
        number: n,
        count,
        continuing: tail.continuing,
        about: first ? tail.about : null,
        tree:
          first && plan.tree && attached.length + (plan.tree ? 1 : 0) > 0 && !notAttached
            ? plan.tree
            : null,
        files: inThis,
        oneDrive:
          first && plan.prepared
            ? {
                cloud: plan.prepared.cloud,
                files: plan.files
                  .filter((f) => f.road === 'mirror')
                  .map((f) => ({ rel: f.rel, cloud: f.cloud ?? '' })),
              }
            : null,
        held: first ? plan.files.filter((f) => f.road === 'held').map((f) => f.rel) : [],
        missing: first ? plan.missing : [],
        deferred: first ? plan.deferred : [],
        withheld: first ? plan.withheld : [],
        attached,
        notAttached,
        inline: texts,
        last: last
          ? {
              missed: tail.missed,
              change:
                decision.kind === 'change' ? { scope: plan.scope, stop: decision.stop } : null,
              question: tail.question,
            }
          : null,
      });
      d.note(`${composed.length} characters`);
      const tooLong = messageTooLong(composed.length);
      if (tooLong) throw new Error(tooLong);
      return composed;
    });
    if (first) mem.structureSent = true;
    await typeStep(run, prefix, text);
    const before = await sendStep(run, prefix, text);
    for (const rel of [...attached, ...inline.map((f) => f.rel)]) {
      const f = plan.files.find((x) => x.rel === rel);
      if (f)
        recordSent(
          mem.ledger,
          rel,
          { size: f.size, mtimeMs: f.mtimeMs },
          attached.includes(rel) ? 'attach' : 'inline',
        );
    }
    messages.push(text);
    await waitStep(run, prefix, before, last);
  }
}

function messageFile(plan: FilePlan, rel: string, how: MessageFile['how']): MessageFile {
  const f = plan.files.find((x) => x.rel === rel);
  return {
    rel,
    how,
    size: f?.size ?? 0,
    resent: f?.decision.kind === 'changed' ? f.decision.why : undefined,
    requested: f?.decision.kind === 'requested',
  };
}

/** Files named in OneDrive that Copilot asked for anyway teach the learning. */
function learnFromAnswer(root: string, plan: FilePlan, asked: string[], sink: Sink): void {
  if (!plan.prepared) return;
  const missed = asked
    .map((rel) => plan.verdicts.get(rel))
    .filter((v): v is OneDriveVerdict => !!v?.named);
  const { learning, notice } = teach(readLearning(root), missed);
  writeLearning(root, learning);
  if (notice) sink({ type: 'agent_message_delta', text: `\n\n${notice}` });
}
