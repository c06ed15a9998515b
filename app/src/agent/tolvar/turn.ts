// One Tolvar turn: route it, show the route card, and either answer it here (a refusal), hand it
// to Copilot through its seam, or hand it to a Claude or Osprine leg with what that participant
// missed. The carry, the legs and planning are saved with the conversation.

import { errorText } from '../../ipc/bridge';
import { context as contextCommands, fs } from '../../ipc/commands';
import { logFailure } from '../../ipc/devlog';
import { useSettingsStore } from '../../settings/settingsStore';
import { readGuardrails } from '../../settings/settingsRecord';
import { modelLabel, resolveAlias } from '../claudeModels';
import { useClaudeModelsStore } from '../claudeModelsStore';
import { nextTurnId, withTurnBegun, withTurnEnded } from '../conversation';
import {
  conversationRoot,
  findConversation,
  updateConversation,
  useConversationStore,
} from '../conversationStore';
import { extractMentions, namedPaths } from '../driving';
import { currentEditorContext } from '../editorLink';
import { joinPath, samePath } from '../../paths';
import { useWorkspaceStore } from '../../stores/workspaceStore';
import { EMPTY_ESTATE_NOTE, readEstate } from './estate';
import type { AgentEntry, Block, Conversation, ToolStep } from '../types';
import { swapModel } from './auto';
import {
  blockMode,
  buildBlock,
  lostThreadResult,
  markLost,
  readCarry,
  recordTurn,
  sinceStepTitle,
  storeCarry,
  summaryLine,
  wrapBlock,
  type Carry,
  type CarryBy,
} from './carry';
import { finishedCardResult, HELP_TEXT, refusalText, routeCard } from './card';
import { commandToRun } from './classify';
import { carryText, fallbackCarry, keepDigest, refuseSummary, summaryPrompt } from './compaction';
import { legHost } from './host';
import { instructionFor } from './instructions';
import {
  cancelLegs,
  legIsWarm,
  openLeg,
  readLegs,
  sendToLeg,
  setParked,
  storedLegs,
  dropLeg,
  forgetLegs,
  type LegKind,
} from './legs';
import { offerClaudeError, useRelianceStore } from './relianceStore';
import { buildBrief } from './brief';
import { framedQuestion } from './instructions';
import { beginTurn, decisionDetail, forget, newTracker, record, type Tracker } from './tracker';
import { claudeBudgetOptions, memoryBlockFor } from '../promptAdditions';
import {
  parseBrief,
  productText,
  readBrief,
  twoBriefsNotice,
  type ParsedBrief,
} from '../workspaceNote';
import {
  applyLeanPick,
  correctionRoute,
  decideRoute,
  needsLeanPick,
  withPrePrompt,
  type RouteDecision,
} from './route';
import { PARTICIPANT_NAMES, stopModel, tableRoad } from './tables';
import { parseGathered } from './gathered';
import {
  escalationFailedChat,
  escalationMessage,
  escalationStepTitle,
  noClaudeChat,
} from '../review/decide';
import type { PlanOutcome } from '../review/outcomes';
import { runCopilotTurn } from './copilotSeam';

/** The round of a Tolvar turn that is running: its route card's id prefix, purpose and attempt. */
export interface TolvarRound {
  turnId: string;
  purpose: 'ask' | 'again' | 'correction';
  attempt: number;
}

interface TolvarMemory {
  tracker: Tracker;
  cancelled: boolean;
  briefed: boolean;
  /** The two-briefs notice was shown. */
  warnedStale: boolean;
  planning: boolean;
  carry: Carry;
  /** The folders the last file pick was confined to, handed to the next pick. */
  scope: string[];
  round: TolvarRound | null;
  /** Files handed to Claude after their patches would not apply; a conversation has two. */
  escalations: number;
}

const memory = new Map<string, TolvarMemory>();

/** The orchestrator's memory of a conversation, read from what was saved the first time. */
export function tolvarMemory(c: Conversation): TolvarMemory {
  let m = memory.get(c.id);
  if (!m) {
    const saved = c.tolvar ?? {};
    m = {
      tracker: newTracker(),
      cancelled: false,
      briefed: c.turns.length > 0,
      warnedStale: false,
      planning: saved.planning === true,
      carry: readCarry(saved.carry),
      scope: [],
      round: null,
      escalations: 0,
    };
    memory.set(c.id, m);
    const parked = readLegs(saved.legs);
    if (parked.length) setParked(c.id, parked);
  }
  return m;
}

/** The conversation's last pick scope (for the next `context_select`), and remembering a new one. */
export function lastScope(id: string): string[] {
  return memory.get(id)?.scope ?? [];
}
export function rememberScope(id: string, scope: unknown): void {
  const m = memory.get(id);
  if (m && Array.isArray(scope)) m.scope = scope.filter((x): x is string => typeof x === 'string');
}

/** The round of the conversation's running Tolvar turn, or null between turns. */
export function tolvarRound(id: string): TolvarRound | null {
  return memory.get(id)?.round ?? null;
}

function save(id: string): void {
  const m = memory.get(id);
  if (!m) return;
  updateConversation(id, (x) => ({
    ...x,
    tolvar: {
      ...(x.tolvar ?? {}),
      carry: storeCarry(m.carry),
      legs: storedLegs(legHost(), id),
      ...(m.planning ? { planning: true } : { planning: undefined }),
    },
  }));
}

const settings = () => useSettingsStore.getState().settings;
const agents = () => useConversationStore.getState().agents ?? [];

// ---- the agents of the participants ----

export interface Chosen {
  agentId: string | null;
  reason: string;
}

export function chooseClaude(list: AgentEntry[], anthropicKey: string): Chosen {
  const cli = list.find((a) => a.id === 'claude-cli');
  if (cli?.available) return { agentId: 'claude-cli', reason: '' };
  const api = list.find((a) => a.id === 'claude-api');
  if (api?.available && anthropicKey.trim()) return { agentId: 'claude-api', reason: '' };
  if (cli) {
    return {
      agentId: null,
      reason: `Claude Code is not available here (${cli.description ?? ''}), and no Anthropic API key is set in Settings → Providers & Keys.`,
    };
  }
  return {
    agentId: null,
    reason:
      'No Claude is available: install Claude Code, or set an Anthropic API key in Settings → Providers & Keys.',
  };
}

export function chooseOsprine(list: AgentEntry[], key: string, keyHint = 'osp_…'): Chosen {
  const o = list.find((a) => a.id === 'osprine');
  if (!o)
    return { agentId: null, reason: 'Osprine is not among the agents this machine knows about.' };
  if (!o.available)
    return { agentId: null, reason: `Osprine is not available here: ${o.description ?? ''}` };
  if (!key.trim()) {
    return {
      agentId: null,
      reason: `Osprine is not configured: set your Osprine API key (${keyHint}) in Settings → Providers & Keys.`,
    };
  }
  return { agentId: 'osprine', reason: '' };
}

// ---- updating the turn ----

function appendBlock(id: string, block: Block): void {
  updateConversation(id, (x) => {
    const turns = [...x.turns];
    const last = turns[turns.length - 1];
    if (!last || last.role !== 'agent') return x;
    turns[turns.length - 1] = { ...last, blocks: [...last.blocks, block] };
    return { ...x, turns };
  });
}

function setStep(id: string, stepId: string, change: Partial<ToolStep>): void {
  updateConversation(id, (x) => {
    const turns = [...x.turns];
    const last = turns[turns.length - 1];
    if (!last) return x;
    turns[turns.length - 1] = {
      ...last,
      blocks: last.blocks.map((b) =>
        b.kind === 'tool' && b.tool.id === stepId ? { ...b, tool: { ...b.tool, ...change } } : b,
      ),
    };
    return { ...x, turns };
  });
}

const step = (id: string, title: string, status: string, extra: Partial<ToolStep> = {}): Block => ({
  kind: 'tool',
  tool: { id, title, kind: 'think', status, startedAt: Date.now(), ...extra },
});

// ---- the turn ----

/** Cancels a Tolvar turn: the flag is read between steps, and every running leg is cancelled. */
export function cancelTolvar(id: string): void {
  const m = memory.get(id);
  if (m) m.cancelled = true;
  cancelLegs(legHost(), id);
}

/** A round's route card and what it counts while the round runs. */
interface Card {
  turnId: string;
  decision: RouteDecision;
  tally: { copilotMessages: number; osprineCalls: number; claudeModel: string | null };
  startedAt: number;
}

const newCard = (turnId: string, decision: RouteDecision): Card => ({
  turnId,
  decision,
  tally: { copilotMessages: 0, osprineCalls: 0, claudeModel: null },
  startedAt: Date.now(),
});

const finishCard = (id: string, card: Card) =>
  setStep(id, `${card.turnId}-route`, {
    result: finishedCardResult(card.decision, {
      ...card.tally,
      ms: Date.now() - card.startedAt,
    }),
  });

/** Puts the pre-prompt notice at the head of the turn's user message, as other agents show it. */
function notePrePrompt(id: string, prePrompt: string): void {
  updateConversation(id, (x) => {
    const turns = [...x.turns];
    const i = turns.length - 2;
    const user = turns[i];
    if (!user || user.role !== 'user') return x;
    const notice: Block = { kind: 'notice', text: `Pre-prompt sent first: ${prePrompt}` };
    turns[i] = { ...user, blocks: [notice, ...user.blocks] };
    return { ...x, turns };
  });
}

/** How many times Copilot may be asked again for files it named, and to correct a patch. */
const MAX_AGAIN = 2;
const MAX_CORRECTION = 2;

/**
 * Sends a decision to Copilot and runs the further rounds it asks for at once, each under a route
 * card of its own: corrections in order (at most two) and repeats with the files it asked for (at
 * most two). A repeat sends the user's words without the pre-prompt, which went with the first.
 */
async function copilotRounds(
  id: string,
  m: TolvarMemory,
  card: Card,
  asked: RouteDecision,
  reliance: number,
): Promise<{ card: Card; stopReason: string; error: string | null }> {
  let again = 0;
  let corrected = 0;
  for (;;) {
    const r = await runCopilotTurn(id, card.decision);
    card.tally.copilotMessages += r.messages ?? 1;
    const stopReason = r.stopReason ?? 'end_turn';
    if (r.error) return { card, stopReason, error: r.error };
    const next = r.next;
    if (!next || m.cancelled) return { card, stopReason, error: null };
    const allowed =
      next.purpose === 'correction'
        ? next.attempt === corrected + 1 && next.attempt <= MAX_CORRECTION
        : again < MAX_AGAIN;
    if (!allowed) return { card, stopReason, error: null };
    finishCard(id, card);
    const stop = card.decision.stop;
    const decision =
      next.purpose === 'correction'
        ? correctionRoute(next.question, stop, next.attempt, next.files)
        : { ...asked, forced: next.files };
    if (next.purpose === 'correction') corrected = next.attempt;
    else again += 1;
    card = newCard(nextTurnId(), decision);
    m.round = { turnId: card.turnId, purpose: next.purpose, attempt: next.attempt };
    appendBlock(id, {
      kind: 'tool',
      tool: routeCard({
        turnId: card.turnId,
        decision,
        reliance,
        engagement: useRelianceStore.getState().engagement,
        purpose: next.purpose,
        attempt: next.attempt,
      }),
    });
  }
}

/**
 * Sends the draft of a Tolvar conversation as its next turn. The route is chosen on the user's
 * own words; a pre-prompt (the first turn's) goes ahead of what is sent when the road takes it.
 */
export async function runTolvarTurn(id: string, draft: string, prePrompt = ''): Promise<void> {
  const c = findConversation(id);
  if (!c) return;
  const m = tolvarMemory(c);
  // A Stop ends one turn, not every later one.
  m.cancelled = false;
  const turnId = nextTurnId();
  const showHelp = !m.briefed && settings().showAgentBrief !== false;
  m.briefed = true;
  updateConversation(id, (x) =>
    withTurnBegun(
      x,
      draft,
      [{ kind: 'text', text: draft }],
      turnId,
      showHelp ? [{ kind: 'notice', text: HELP_TEXT }] : [],
      Date.now(),
    ),
  );
  const reliance = useRelianceStore.getState();
  const stop = reliance.stopFor(c.reliance, Date.now());
  const root = conversationRoot();
  // The workspace brief is read every turn: its products are what an "ours" question names.
  const composed = root && c.mode !== 'talk' ? await readBrief(root) : null;
  const parsed = composed ? parseBrief(composed.raw) : null;
  if (composed?.stale && !m.warnedStale) {
    m.warnedStale = true;
    appendBlock(id, { kind: 'notice', text: twoBriefsNotice(composed.stale) });
  }
  let decision = decideRoute({
    text: draft,
    stop,
    talk: c.mode === 'talk',
    planning: m.planning,
    products: parsed?.products ?? [],
  });
  if (needsLeanPick(decision) && root) {
    try {
      const pick = (await contextCommands.select(root, decision.question, 60)) as {
        picked?: unknown[];
      };
      decision = applyLeanPick(decision, Array.isArray(pick?.picked) ? pick.picked.length : 0);
    } catch (error) {
      logFailure('agent', 'pick the files for a Lean turn')(error);
    }
  }
  if (decision.intent === 'plan') m.planning = true;
  const asked = decision;
  const sent = withPrePrompt(decision, prePrompt, true);
  if (sent !== decision.question) {
    decision = { ...decision, question: sent, ownWords: decision.question };
    notePrePrompt(id, prePrompt);
  }
  let card = newCard(turnId, decision);
  m.round = { turnId, purpose: 'ask', attempt: 0 };
  appendBlock(id, {
    kind: 'tool',
    tool: routeCard({
      turnId,
      decision,
      reliance: c.reliance,
      engagement: useRelianceStore.getState().engagement,
      purpose: 'ask',
    }),
  });
  let error: string | null = null;
  let stopReason = 'end_turn';
  try {
    if (decision.road === 'refuse') {
      appendBlock(id, { kind: 'text', text: refusalText(decision, draft) });
    } else if (decision.road === 'copilot' || decision.road === 'local') {
      const r = await copilotRounds(id, m, card, asked, c.reliance);
      ({ card, stopReason, error } = r);
    } else {
      const r = await handOff(id, card, asked, sent === asked.question ? '' : prePrompt, parsed);
      ({ card, stopReason, error } = r);
    }
  } catch (e) {
    error = errorText(e);
    stopReason = 'error';
  }
  if (m.cancelled) stopReason = 'cancelled';
  m.round = null;
  finishCard(id, card);
  updateConversation(id, (x) => withTurnEnded(x, stopReason, error, Date.now()));
  save(id);
}

function machineHelp(decision: RouteDecision, question: string): string {
  if (decision.intent !== 'machine') return '';
  const command = commandToRun(question) ?? question.trim();
  return ` This turn needs the machine, and nothing else here can run it. Run it yourself:\n\n\`\`\`\n${command}\n\`\`\``;
}

const COLD_RECALL =
  '*Tolvar answered this with Osprine rather than Claude: a question about this conversation, answered from the conversation — and the Claude session would start cold, so it would be reading the same block Osprine reads. Osprine is free. Say `/claude` to ask Claude instead.*';

const COLD_INTENTS = new Set(['weather', 'time', 'velk', 'summarise', 'ours', 'fact']);

/** The outcome of a hand-off: the card it ended under (a chained Copilot round may add one). */
interface HandedOff {
  card: Card;
  stopReason: string;
  error: string | null;
}

/** The Claude model and effort for a stop: the conversation's own choice first, then the stop's. */
function claudeModel(
  c: Conversation,
  stop: number,
  intent: RouteDecision['intent'] | null,
): { model: string; effort: string } {
  const s = settings();
  const stopPick = stopModel(stop, intent ?? null);
  const engagement = useRelianceStore.getState().engagement;
  const swapped = stopPick
    ? swapModel(stopPick.model, stopPick.effort, engagement, Date.now())
    : null;
  const alias = c.model || swapped?.model || '';
  const model = alias
    ? resolveAlias(alias, useClaudeModelsStore.getState().cli?.models ?? null)
    : String(s.agentModel ?? '');
  return { model, effort: c.effort || swapped?.effort || String(s.agentEffort ?? '') };
}

const legPolicy = (c: Conversation) => ({
  autoApproveEdits: c.autoApproveEdits,
  autoApproveCommands: c.autoApproveCommands,
  guardrails: c.guardrails ?? readGuardrails(settings().agentGuardrails),
  allowances: c.allowances,
});

/**
 * Hands a turn to Claude or Osprine. `decision` holds the user's own words; `pre` is the
 * pre-prompt that goes ahead of what Claude is sent, or ''.
 */
async function handOff(
  id: string,
  card: Card,
  decision: RouteDecision,
  pre: string,
  parsed: ParsedBrief | null,
): Promise<HandedOff> {
  const { turnId, tally } = card;
  const ended = (stopReason: string): HandedOff => ({ card, stopReason, error: null });
  const c = findConversation(id)!;
  const m = tolvarMemory(c);
  const s = settings();
  const list = agents();
  let road = decision.road as 'claude' | 'osprine';
  const osprine = chooseOsprine(list, String(s.agentOsprineKey ?? ''));
  const claude = chooseClaude(list, String(s.agentAnthropicKey ?? ''));
  if (road === 'claude' && decision.recall && !decision.overridden && osprine.agentId) {
    if (!legIsWarm(id, 'claude', claude.agentId ?? '')) {
      road = 'osprine';
      appendBlock(id, { kind: 'text', text: `${COLD_RECALL}\n\n` });
    }
  }
  const chosen = road === 'claude' ? claude : osprine;
  const name = PARTICIPANT_NAMES[road];
  if (!chosen.agentId) {
    appendBlock(id, {
      kind: 'text',
      text: `**${name} cannot take this turn.** ${chosen.reason}${machineHelp(decision, decision.question)}`,
    });
    return ended('end_turn');
  }
  const summarise = road === 'osprine' && decision.intent === 'summarise';
  if (summarise && m.carry.entries.length === 0 && !m.carry.digest) {
    appendBlock(id, {
      kind: 'text',
      text: 'Nothing to summarise yet: no turn in this conversation has been answered.',
    });
    return ended('end_turn');
  }
  const kind: LegKind = summarise ? 'notes' : road;
  const host = legHost();
  const { leg, fresh } = await openLeg(host, id, kind, chosen.agentId, legPolicy(c));
  const talk = c.mode === 'talk';
  const by = road as CarryBy;
  let block = null as ReturnType<typeof buildBlock> | null;
  if (!summarise) {
    const { mode, limit } = blockMode(m.carry, by, { recall: decision.recall === true, fresh });
    block = buildBlock(m.carry, by, mode, limit);
    appendBlock(
      id,
      step(`${turnId}-since-${by}`, sinceStepTitle(by), 'done', {
        input: {
          turns: block.turns,
          from: block.from,
          digest: block.digest,
          trimmed: block.trimmed,
          firstVisit: block.firstVisit,
          through: block.through,
        },
        result: summaryLine(block),
      }),
    );
  }
  const wrapped = block && block.text ? wrapBlock(block) : '';
  const options: Record<string, unknown> = {};
  let afterAnswer: () => void = () => undefined;
  let text: string;
  let stepTitle: string;
  let context: unknown = talk ? null : currentEditorContext();
  if (road === 'claude') {
    const { model, effort } = claudeModel(c, decision.stop, decision.intent ?? null);
    options.model = model;
    options.effort = effort;
    Object.assign(options, claudeBudgetOptions(!talk));
    if (talk) Object.assign(options, { ground: false, workspace: false });
    tally.claudeModel = model || null;
    if (fresh || m.carry.lost.includes('claude')) forget(m.tracker);
    const briefId = `${turnId}-brief`;
    appendBlock(id, step(briefId, 'Brief the Claude session', 'running'));
    const question = framedQuestion(decision.question) ?? decision.question;
    const gathered = await gatherOrientation(c, m, decision, question, talk);
    if (!decision.recall && !talk) beginTurn(m.tracker);
    const brief = buildBrief(m.tracker, {
      ...gathered,
      question,
      block: wrapped,
      talk,
      recall: decision.recall === true,
      why: decision.why,
    });
    const texts = { note: gathered.note, learnings: gathered.learnings, estate: gathered.estate };
    afterAnswer = () => {
      for (const d of brief.decisions) {
        if (d.state === 'held' || d.count === 0) continue;
        if (d.kind === 'map') {
          record(m.tracker, 'map', brief.mapLines.join('\n'), {
            lines: brief.mapLines,
            whole: brief.mapWhole,
          });
        } else record(m.tracker, d.kind, texts[d.kind]);
      }
    };
    const detail = decisionDetail(brief.decisions);
    setStep(id, briefId, {
      status: 'done',
      endedAt: Date.now(),
      result: gathered.estateNote ? `${detail}; ${gathered.estateNote}` : detail,
    });
    const instruction =
      talk || decision.recall
        ? ''
        : instructionFor(decision, {
            emptyWorkspace: gathered.emptyWorkspace,
            copilotNext: tableRoad('data', decision.stop) === 'copilot',
          });
    text = instruction ? `${brief.text}\n\n${instruction}` : brief.text;
    if (pre) text = `${pre}\n\n${text}`;
    stepTitle = model
      ? `Hand the turn to Claude (${modelLabel(model)})`
      : 'Hand the turn to Claude';
  } else {
    tally.osprineCalls += 1;
    const products =
      decision.intent === 'ours' && parsed ? productText(decision.question, parsed) : '';
    text = summarise
      ? summaryPrompt(m.carry)
      : wrapped
        ? `${wrapped}\n\nAnswer this question, using the turns above as context:\n${decision.question}`
        : decision.question;
    if (products) text = `${text}\n\n${products}`;
    if (!talk && !decision.recall && !summarise) {
      const memory = await memoryBlockFor(c, decision.question).catch(() => '');
      if (memory) text = `${text}\n\n${memory}`;
    }
    if (talk) Object.assign(options, { ground: false, workspace: false });
    else {
      if (decision.recall || (decision.intent && COLD_INTENTS.has(decision.intent)))
        options.ground = false;
      const mentions = extractMentions(decision.question);
      if (mentions.length) options.mentions = mentions;
    }
    if (decision.recall || (decision.intent && COLD_INTENTS.has(decision.intent))) context = null;
    stepTitle = summarise
      ? 'Summarise the conversation with Osprine'
      : `Hand the turn to Osprine (${decision.intent ?? decision.kind})`;
  }
  const stepId = `${turnId}-handoff-${road}`;
  appendBlock(
    id,
    step(stepId, stepTitle, 'running', { input: { agent: chosen.agentId, session: leg.id } }),
  );
  if (m.cancelled) {
    setStep(id, stepId, { status: 'error', error: 'cancelled' });
    return ended('cancelled');
  }
  let answer;
  try {
    answer = await sendToLeg(host, leg, {
      text,
      context,
      options,
      silent: false,
      step: summarise ? 'summary' : 'hand-off',
    });
  } catch (e) {
    const message = errorText(e);
    if (road === 'claude') offerClaudeError(message);
    setStep(id, stepId, { status: 'error', error: message, endedAt: Date.now() });
    throw e;
  } finally {
    if (kind === 'notes') dropLeg(host, leg);
  }
  setStep(id, stepId, { status: 'done', endedAt: Date.now(), result: answer.stopReason });
  afterAnswer();
  if (road === 'claude' && (answer.compacted || answer.threadLost)) forget(m.tracker);
  if (summarise) {
    const reason = refuseSummary(answer.text, carryText(m.carry).length);
    if (reason) {
      m.carry = fallbackCarry(m.carry);
      appendBlock(id, {
        kind: 'text',
        text: `\n\n*Not kept as this conversation's summary: ${reason}. The other participants get one built from the notes instead.*`,
      });
    } else {
      m.carry = keepDigest(m.carry, answer.text);
    }
    return ended(answer.stopReason);
  }
  m.carry = recordTurn(m.carry, by, decision.question, answer.text, block?.through);
  if (answer.threadLost && block) {
    m.carry = markLost(m.carry, by);
    setStep(id, `${turnId}-since-${by}`, { result: lostThreadResult(block, by) });
  }
  if (road === 'claude' && decision.intent === 'gather')
    return (await passOnGathered(id, m, card, decision, answer.text)) ?? ended(answer.stopReason);
  return ended(answer.stopReason);
}

/**
 * A gather turn's files: the safe ones that exist go on to Copilot with the original question, in
 * the same turn and under the same card. Null when nothing went on.
 */
async function passOnGathered(
  id: string,
  m: TolvarMemory,
  card: Card,
  decision: RouteDecision,
  answer: string,
): Promise<HandedOff | null> {
  const root = conversationRoot();
  const { taken, refused } = parseGathered(answer);
  if (refused.length) {
    appendBlock(id, {
      kind: 'notice',
      text: `Not passed on (outside the gathered folder or secret-bearing): ${refused.join(', ')}`,
    });
  }
  let existing: string[] = [];
  if (root && taken.length) {
    const stats = await fs.stat(taken.map((rel) => `${root}/${rel}`)).catch(() => []);
    existing = taken.filter((_, i) => stats[i]?.exists && !stats[i].isDir);
  }
  if (!existing.length) {
    appendBlock(id, { kind: 'notice', text: 'Nothing gathered' });
    return null;
  }
  if (tableRoad('data', decision.stop) !== 'copilot') return null;
  const chained = { ...decision, road: 'copilot' as const, forced: existing };
  const reliance = findConversation(id)?.reliance ?? decision.stop;
  return copilotRounds(id, m, { ...card, decision: chained }, chained, reliance);
}

interface Orientation {
  root: string | null;
  note: string;
  learnings: string;
  memory: string;
  emptyWorkspace: boolean;
  estate: string;
  /** What the estate reading found, for the brief step; '' when none was read. */
  estateNote: string;
  files: { path: string; score: number }[];
  missing: string[];
  tree: string[];
}

/** The paths a question names that are not files here, found with one `fs_stat`. */
async function missingPaths(root: string, question: string): Promise<string[]> {
  const named = namedPaths(question);
  if (!named.length) return [];
  try {
    const stats = await fs.stat(named.map((rel) => joinPath(root, rel)));
    return named.filter((_, i) => !stats[i]?.exists);
  } catch (error) {
    logFailure('agent', 'check the paths a question names')(error);
    return [];
  }
}

/**
 * What the brief orients Claude with: the workspace brief, learnings, memory, the picker's files
 * (confined to the last pick's scope, whose own scope is kept for the next), the paths named that
 * do not exist, and for a plan that starts here the workspace's rules and projects.
 */
async function gatherOrientation(
  c: Conversation,
  m: TolvarMemory,
  d: RouteDecision,
  question: string,
  talk: boolean,
): Promise<Orientation> {
  const root = talk ? null : conversationRoot();
  const none: Orientation = {
    root,
    note: '',
    learnings: '',
    memory: '',
    emptyWorkspace: false,
    estate: '',
    estateNote: '',
    files: [],
    missing: [],
    tree: [],
  };
  if (!root || d.recall) return none;
  const composed = await readBrief(root);
  const note = parseBrief(composed.raw).text;
  const learnings = composed.learnings;
  const memory = await memoryBlockFor(c, question).catch(() => '');
  const out: Orientation = { ...none, note, learnings, memory };
  try {
    const pick = (await contextCommands.select(root, question, 12, m.scope)) as {
      picked?: { rel?: string; importance?: number }[];
      tree?: string;
      files?: number;
      scope?: unknown;
    };
    out.files = (pick?.picked ?? []).map((f) => ({
      path: String(f.rel ?? ''),
      score: Number(f.importance ?? 0),
    }));
    out.tree = (pick?.tree ?? '').split('\n').filter((l) => l.trim());
    out.emptyWorkspace = pick?.files === 0;
    rememberScope(c.id, pick?.scope);
  } catch (error) {
    logFailure('agent', 'pick the files for a Claude brief')(error);
  }
  out.missing = await missingPaths(root, question);
  // A framing turn frames and a continuing plan already has its reading; only a new plan reads.
  const framing = framedQuestion(d.question) !== null;
  if (d.intent === 'plan' && !d.continuing && !framing) {
    if (out.emptyWorkspace) out.estateNote = EMPTY_ESTATE_NOTE;
    else {
      const ws = useWorkspaceStore.getState();
      const tree = ws.root && samePath(ws.root, root) ? ws.tree : null;
      try {
        const estate = await readEstate(root, tree);
        out.estate = estate.text;
        out.estateNote = estate.note;
      } catch (error) {
        logFailure('agent', "read the workspace's rules and projects")(error);
      }
    }
  }
  return out;
}

/** The escalations a conversation has spent. */
export const escalationsSpent = (id: string) => memory.get(id)?.escalations ?? 0;

export interface Escalation {
  /** The round's route card id, which the step's id is made from. */
  turnId: string;
  question: string;
  outcomes: PlanOutcome[];
  /** Copilot's last answer, shown to Claude as a proposal. */
  proposal: string;
  stop: number;
  intent: RouteDecision['intent'] | null;
}

/**
 * Hands the files whose patches would not apply to the conversation's Claude session, told what it
 * missed, to make the change from the files on disk. Each file counts against the conversation's
 * escalations. Answers the chat line when Claude could not take them, else ''.
 */
export async function escalateToClaude(id: string, e: Escalation): Promise<string> {
  const c = findConversation(id);
  if (!c) return '';
  const m = tolvarMemory(c);
  const paths = e.outcomes.map((o) => o.rel);
  const claude = chooseClaude(agents(), String(settings().agentAnthropicKey ?? ''));
  if (!claude.agentId) return noClaudeChat(paths, claude.reason);
  m.escalations += paths.length;
  const title = escalationStepTitle(paths);
  const stepId = `${e.turnId}-escalate`;
  const { model, effort } = claudeModel(c, e.stop, e.intent);
  appendBlock(id, step(stepId, title, 'running', { input: { agent: claude.agentId, model } }));
  const host = legHost();
  try {
    const { leg, fresh } = await openLeg(host, id, 'claude', claude.agentId, legPolicy(c));
    const { mode, limit } = blockMode(m.carry, 'claude', { recall: false, fresh });
    const block = buildBlock(m.carry, 'claude', mode, limit);
    const text = escalationMessage(
      e.question,
      e.outcomes,
      e.proposal,
      block.text ? wrapBlock(block) : '',
    );
    const answer = await sendToLeg(host, leg, {
      text,
      context: null,
      options: { model, effort, ...claudeBudgetOptions(c.mode !== 'talk') },
      silent: false,
      step: 'escalation',
    });
    m.carry = recordTurn(m.carry, 'claude', e.question, answer.text, block.through);
    setStep(id, stepId, { status: 'done', endedAt: Date.now(), result: answer.stopReason });
    return '';
  } catch (error) {
    const message = errorText(error);
    offerClaudeError(message);
    setStep(id, stepId, { status: 'error', error: message, endedAt: Date.now() });
    return escalationFailedChat(paths, message);
  } finally {
    save(id);
  }
}

/** Compacts the carry on a silent Osprine notes leg, or builds the fallback digest. */
export async function compactCarry(id: string, turnId: string): Promise<void> {
  const c = findConversation(id);
  if (!c) return;
  const m = tolvarMemory(c);
  const osprine = chooseOsprine(agents(), String(settings().agentOsprineKey ?? ''));
  const stepId = `${turnId}-compact`;
  const fallback = (note: string) => {
    m.carry = fallbackCarry(m.carry);
    setStep(id, stepId, { status: 'done', result: note });
  };
  appendBlock(id, step(stepId, 'Compact the carry digest with Osprine', 'running'));
  if (!osprine.agentId) return fallback(`Osprine could not compact it: ${osprine.reason}`);
  const host = legHost();
  try {
    const { leg } = await openLeg(host, id, 'notes', osprine.agentId, {
      autoApproveEdits: false,
      autoApproveCommands: false,
      guardrails: c.guardrails,
    });
    try {
      const record = carryText(m.carry);
      const answer = await sendToLeg(host, leg, {
        text: summaryPrompt(m.carry),
        context: null,
        options: { ground: false },
        silent: true,
        step: 'compaction',
      });
      const reason = refuseSummary(answer.text, record.length);
      if (reason) return fallback(reason);
      m.carry = keepDigest(m.carry, answer.text);
      setStep(id, stepId, { status: 'done', result: 'Carry compacted' });
    } finally {
      dropLeg(host, leg);
    }
  } catch (e) {
    fallback(`the compaction failed: ${errorText(e)}`);
  } finally {
    save(id);
  }
}

/**
 * Ends a conversation's orchestration as it leaves the open list (closed, or its folder unbound):
 * its legs stop and the memory goes. The legs stored at the last turn's end stay with the
 * conversation, so a reopened one reads them back as parked and resumes their sessions.
 */
export function forgetTolvar(id: string): void {
  forgetLegs(legHost(), id);
  memory.delete(id);
}

/** Forgets every conversation's orchestrator memory (tests reuse conversation ids). */
export function resetTolvarMemory(): void {
  memory.clear();
}
