// What each intent class is, who alone may take it, how the register rates each participant on
// it, and which road it takes at each stop. The route card quotes the reasons verbatim.

import type { IntentClass, TurnKind } from './classify';

export type Road = 'copilot' | 'claude' | 'osprine' | 'local' | 'refuse';
export type Rated = 'claude' | 'copilot' | 'osprine';

export interface ClassRow {
  reason: string;
  exclusive?: Rated;
  rating: Record<Rated, number>;
}

const r = (claude: number, copilot: number, osprine: number) => ({ claude, copilot, osprine });

export const CLASSES: Record<IntentClass, ClassRow> = {
  machine: {
    reason:
      'needs the working tree; Copilot has no path to it, and only a Claude session has hands here',
    exclusive: 'claude',
    rating: r(3, 0, 0),
  },
  gather: {
    reason:
      'the raw data has to be FETCHED first — from a running site behind a login, an export, a database — and only a Claude session has hands and the user’s approval for that; Copilot computes on what it is handed',
    exclusive: 'claude',
    rating: r(3, 0, 0),
  },
  debug: {
    reason:
      'a failure to reason about with the tools in hand — interleaved tool use, which only a Claude session can do',
    exclusive: 'claude',
    rating: r(3, 0, 0),
  },
  plan: {
    reason:
      'planning something new — an app, a project — before any code is written: the plan has to be made against the workspace’s own rules and what already exists in it, and only a session with the tree can read those first',
    rating: r(3, 2, 1),
  },
  change: {
    reason:
      'authoring a change — Copilot writes code well and never runs out; the host applies; Claude adjudicates',
    rating: r(3, 3, 1),
  },
  ask: { reason: 'a question about the code; the answer comes back as prose', rating: r(3, 2, 2) },
  review: {
    reason: 'reviewing a diff — Copilot with the diff as text, Osprine an advisory verdict',
    rating: r(3, 2, 1),
  },
  summarise: {
    reason:
      'a summary — the free participant compacts; a rationed turn spent summarising is a turn spent being a pipe',
    rating: r(1, 2, 3),
  },
  data: {
    reason:
      'a dataset — Copilot’s Python interpreter returns a workbook; Osprine has an analyze intent',
    rating: r(2, 3, 2),
  },
  image: {
    reason: 'a generated visual — only Copilot draws; TEVAL image generation is blocked on VRAM',
    exclusive: 'copilot',
    rating: r(0, 3, 0),
  },
  m365: {
    reason:
      'OneDrive, SharePoint, mail, calendar, a document — inside the tenant, where only Copilot is grounded',
    exclusive: 'copilot',
    rating: r(0, 3, 0),
  },
  web: {
    reason: 'the live web — Claude in this IDE has no web tools, Osprine’s knowledge is not live',
    exclusive: 'copilot',
    rating: r(0, 3, 0),
  },
  weather: {
    reason: 'a weather question — a Osprine intent, answered free from Open-Meteo',
    rating: r(0, 2, 3),
  },
  time: { reason: 'a time question — a Osprine intent', rating: r(0, 2, 2) },
  fact: {
    reason: 'an encyclopedic fact — Osprine’s 36M-chunk knowledge base, free',
    rating: r(2, 3, 2),
  },
  ours: {
    reason:
      'what one of our own products is — Osprine’s authored articles are authoritative for our own topics',
    rating: r(2, 1, 3),
  },
  velk: {
    reason: 'a ticket question — the Velk product agent lives in Osprine',
    exclusive: 'osprine',
    rating: r(0, 0, 3),
  },
  chat: {
    reason: 'drafting, translating, rewriting — free on Copilot; a rationed turn is wasted on it',
    rating: r(2, 3, 2),
  },
};

const C = 'copilot' as const;
const L = 'claude' as const;
const O = 'osprine' as const;
const X = 'refuse' as const;

// Roads at Off, Reserve, Balanced, Lean and Claude.
const ROWS: [readonly (IntentClass | TurnKind)[], readonly Road[]][] = [
  [
    ['machine', 'debug', 'gather'],
    [X, L, L, L, L],
  ],
  [['plan'], [C, C, L, L, L]],
  [
    ['change', 'ask', 'review', 'chat'],
    [C, C, C, L, L],
  ],
  [
    ['summarise', 'weather', 'time', 'fact', 'velk'],
    [O, O, O, O, O],
  ],
  [
    ['data', 'image', 'm365', 'web'],
    [C, C, C, C, C],
  ],
  [['ours'], [O, O, O, O, L]],
];

/** The table's road for a class (or a kind, for a turn without one) at a stop from 0 to 4. */
export function tableRoad(row: IntentClass | TurnKind, stop: number): Road {
  const found = ROWS.find(([names]) => names.includes(row));
  const roads = found ? found[1] : ROWS[2][1];
  return roads[Math.min(4, Math.max(0, stop))];
}

export const PARTICIPANT_NAMES: Record<string, string> = {
  claude: 'Claude',
  copilot: 'Copilot',
  osprine: 'Osprine',
};

export interface StopModel {
  model: string;
  effort: string;
}

/** The Claude model alias and effort a stop (0 to 4) asks for, or null at Off. */
export function stopModel(stop: number, intent: IntentClass | null): StopModel | null {
  if (stop === 1 && (intent === 'debug' || intent === 'plan'))
    return { model: 'sonnet', effort: 'medium' };
  if (stop === 2 && intent === 'machine') return { model: 'haiku', effort: 'low' };
  if (stop === 2 && intent === 'plan') return { model: 'opus', effort: 'high' };
  const plain: (StopModel | null)[] = [
    null,
    { model: 'haiku', effort: 'low' },
    { model: 'sonnet', effort: 'medium' },
    { model: 'opus', effort: 'high' },
    { model: 'fable', effort: 'high' },
  ];
  return plain[stop] ?? null;
}
