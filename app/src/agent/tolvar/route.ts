// Deciding who takes a Tolvar turn: overrides first, then a plan in progress, then the class (or
// the kind) through the route table at the conversation's stop, and the register's divert to a free
// participant that answers the class better than Claude would.

import { RELIANCE_STOPS } from '../relianceStops';
import { correctionWhy } from '../review/decide';
import {
  classOf,
  isRecall,
  kindOf,
  talkClassOf,
  type IntentClass,
  type TurnKind,
} from './classify';
import { CLASSES, PARTICIPANT_NAMES, tableRoad, type Rated, type Road } from './tables';

export interface RouteDecision {
  road: Road;
  kind: TurnKind;
  intent?: IntentClass;
  question: string;
  overridden: boolean;
  why: string;
  stop: number;
  roadAtBalanced: Road;
  recall?: boolean;
  continuing?: boolean;
  divertedFrom?: Road;
  reasons?: string[];
  talk?: boolean;
  forced?: string[];
  /**
   * The user's own words, when a pre-prompt went ahead of them in `question`: files are picked,
   * corrections asked and the turn carried on these, never on the pre-prompt.
   */
  ownWords?: string;
}

/** What the user asked in a decision, without the pre-prompt that may go ahead of it. */
export const ownWords = (d: RouteDecision): string => d.ownWords ?? d.question;

export interface RouteInput {
  text: string;
  /** The stop in force (0 to 4; Auto already resolved). */
  stop: number;
  talk: boolean;
  planning: boolean;
  products?: readonly string[];
}

const OVERRIDES = ['/copilot', '/local', '/claude', '/osprine'] as const;
const CONTINUES_PLAN = new Set<IntentClass | null>([
  null,
  'machine',
  'chat',
  'review',
  'fact',
  'ours',
]);
const TALK_OSPRINE = new Set<IntentClass>(['weather', 'time', 'fact', 'ours', 'summarise', 'velk']);

export const stopName = (stop: number) => RELIANCE_STOPS[stop]?.name ?? 'Balanced';

export const TALK_LOCAL_WHY =
  'Just talk — /local answers from the workspace, and this conversation carries no project; switch it to Project for that';
const PLAN_CONTINUES_WHY =
  'continues the plan this conversation is in — a follow-up stays with the session that has hands and has the plan';

/** The override a text starts with and the rest of it, or null. */
export function overrideOf(text: string): { road: Road; command: string; rest: string } | null {
  const trimmed = text.trim();
  for (const command of OVERRIDES) {
    if (trimmed === command || new RegExp(`^${command}[ \\n]`).test(trimmed)) {
      return {
        road: command.slice(1) as Road,
        command,
        rest: trimmed.slice(command.length).trim(),
      };
    }
  }
  return null;
}

interface Divert {
  road: Road;
  divertedFrom?: Road;
  reasons?: string[];
}

/** The register's divert: a free participant rated above Claude takes a non-exclusive class. */
function divert(road: Road, row: IntentClass | TurnKind): Divert {
  const entry = CLASSES[row];
  if (road !== 'claude' || entry.exclusive) return { road };
  const claude = entry.rating.claude;
  const better = (['copilot', 'osprine'] as Rated[])
    .filter((p) => entry.rating[p] > claude)
    .sort((a, b) => entry.rating[b] - entry.rating[a] || a.localeCompare(b));
  if (better.length === 0) return { road };
  const p = better[0];
  const name = PARTICIPANT_NAMES[p];
  const reason = `the register rates ${name} ${entry.rating[p]} on ${row} against Claude's ${claude}, and ${name} is free — a rationed turn buys a worse answer here, so it goes to ${name}; /claude takes it back`;
  return { road: p, divertedFrom: road, reasons: [reason] };
}

const divertNote = (d: Divert) =>
  d.divertedFrom ? ` — not ${d.divertedFrom}: ${(d.reasons ?? []).join('; ')}` : '';

interface Routed {
  road: Road;
  kind: TurnKind;
  intent?: IntentClass;
  why: string;
  continuing?: boolean;
  divertedFrom?: Road;
  reasons?: string[];
}

function byTable(
  question: string,
  stop: number,
  planning: boolean,
  products: readonly string[],
): Routed {
  const kind = kindOf(question);
  const recall = isRecall(question);
  let intent = classOf(question, products);
  if (recall && intent === 'plan') intent = null;
  if (planning && !recall && CONTINUES_PLAN.has(intent) && tableRoad('plan', stop) === 'claude') {
    return { road: 'claude', kind, intent: 'plan', why: PLAN_CONTINUES_WHY, continuing: true };
  }
  if (intent) {
    const d = divert(tableRoad(intent, stop), intent);
    const routedKind = d.road === 'claude' || d.road === 'refuse' ? kind : 'ask';
    let why = CLASSES[intent].reason;
    if (d.road === 'refuse') {
      why += ` — and at ${stopName(stop)} Claude is never called, so this is shown for you to run`;
    }
    why += divertNote(d);
    return {
      road: d.road,
      kind: routedKind,
      intent,
      why,
      divertedFrom: d.divertedFrom,
      reasons: d.reasons,
    };
  }
  const d = divert(tableRoad(kind, stop), kind);
  let why =
    kind === 'change'
      ? 'reads as a request to change the code, so the patch contract goes with it'
      : 'reads as a question about the code, so the answer comes back as prose';
  if (d.road === 'claude') why += ` — and at ${stopName(stop)} Claude takes it directly`;
  why += divertNote(d);
  return { road: d.road, kind, why, divertedFrom: d.divertedFrom, reasons: d.reasons };
}

function talkRoute(input: RouteInput): Omit<RouteDecision, 'roadAtBalanced' | 'stop'> {
  const o = overrideOf(input.text);
  const question = o ? o.rest : input.text.trim();
  const base = { kind: 'ask' as const, question, talk: true };
  if (o) {
    if (o.road === 'local')
      return { ...base, road: 'refuse', overridden: true, why: TALK_LOCAL_WHY };
    const tools = o.road === 'claude' ? ', and Claude has no tools here' : '';
    return {
      ...base,
      road: o.road,
      overridden: true,
      why: `${o.command} — you chose the road; Just talk: no project context${tools}`,
    };
  }
  const intent = talkClassOf(question, input.products ?? []);
  if (intent && TALK_OSPRINE.has(intent)) {
    return {
      ...base,
      road: 'osprine',
      intent,
      overridden: false,
      why: `Just talk — a ${intent} question is Osprine's, free; no project context`,
    };
  }
  return {
    ...base,
    road: 'copilot',
    ...(intent ? { intent } : {}),
    overridden: false,
    why: `Just talk — Copilot answers a side conversation${intent ? ` (${intent})` : ''}; no project context`,
  };
}

function projectRoute(
  input: RouteInput,
  stop: number,
): Omit<RouteDecision, 'roadAtBalanced' | 'stop'> {
  const products = input.products ?? [];
  const o = overrideOf(input.text);
  if (o) {
    const question = o.rest;
    const recall = isRecall(question);
    let intent = classOf(question, products);
    if (recall && intent === 'plan') intent = null;
    const continuing =
      o.road === 'claude' && input.planning && !recall && CONTINUES_PLAN.has(intent);
    return {
      road: o.road,
      kind: kindOf(question),
      ...(continuing ? { intent: 'plan' as const, continuing: true } : intent ? { intent } : {}),
      question,
      overridden: true,
      why: `${o.command} — you chose the road, not the classifier`,
      ...(recall ? { recall: true } : {}),
    };
  }
  const question = input.text.trim();
  const routed = byTable(question, stop, input.planning, products);
  const recall = isRecall(question);
  return {
    road: routed.road,
    kind: routed.kind,
    ...(routed.intent ? { intent: routed.intent } : {}),
    question,
    overridden: false,
    why: routed.why,
    ...(recall ? { recall: true } : {}),
    ...(routed.continuing ? { continuing: true } : {}),
    ...(routed.divertedFrom ? { divertedFrom: routed.divertedFrom, reasons: routed.reasons } : {}),
  };
}

/** The road of a Tolvar turn, with what the route card shows about it. */
export function decideRoute(input: RouteInput): RouteDecision {
  const stop = Math.min(4, Math.max(0, input.stop));
  if (input.talk) {
    const talk = talkRoute(input);
    return { ...talk, stop, roadAtBalanced: talk.road };
  }
  const decided = projectRoute(input, stop);
  const atBalanced = stop === 2 ? decided : projectRoute(input, 2);
  return { ...decided, stop, roadAtBalanced: atBalanced.road };
}

/** Whether a decision starts (or keeps) the conversation planning. */
export const startsPlanning = (d: RouteDecision) => d.intent === 'plan';

/** Lean's check: a directly taken turn whose pick is large goes to the relay instead. */
export const LEAN_PICK_LIMIT = 8;

export function applyLeanPick(d: RouteDecision, picked: number): RouteDecision {
  if (d.stop !== 3 || d.road !== 'claude' || d.intent || d.overridden || picked <= LEAN_PICK_LIMIT)
    return d;
  return {
    ...d,
    road: 'copilot',
    why: `${d.why} — but the pick is ${picked} files, past Lean's ${LEAN_PICK_LIMIT}, so the relay does the bulk`,
  };
}

/** Whether Lean must pick files before the road is final. */
export const needsLeanPick = (d: RouteDecision) =>
  d.stop === 3 && d.road === 'claude' && !d.intent && !d.overridden;

/** A pre-prompt goes ahead of the question only on a first round of certain roads and intents. */
export function withPrePrompt(d: RouteDecision, prePrompt: string, firstRound: boolean): string {
  const skip = new Set<IntentClass>(['image', 'm365', 'web', 'chat']);
  if (!prePrompt || !firstRound || d.talk || d.recall || (d.intent && skip.has(d.intent)))
    return d.question;
  if (d.road !== 'claude' && d.road !== 'local' && d.road !== 'copilot') return d.question;
  return `${prePrompt}\n\n${d.question}`;
}

/** The plain relay's decision: the user's words as they are, always to Copilot. */
export function relayRoute(text: string, stop: number): RouteDecision {
  return {
    road: 'copilot',
    kind: 'ask',
    question: text,
    overridden: false,
    why: 'the plain relay sends your words verbatim',
    stop,
    roadAtBalanced: 'copilot',
  };
}

/** A correction round (attempt 1 or 2): the patch did not apply, so the files go back to Copilot. */
export function correctionRoute(
  text: string,
  stop: number,
  attempt: number,
  files: string[],
): RouteDecision {
  return {
    road: 'copilot',
    kind: 'change',
    question: text,
    overridden: false,
    why: correctionWhy(attempt - 1),
    stop,
    roadAtBalanced: 'copilot',
    forced: files,
  };
}
