// The stops of how much Tolvar leans on Claude: the settings slider, each conversation's picker
// and the router read names and lines from here.

export interface RelianceStop {
  stop: number;
  name: string;
  line: string;
}

export const RELIANCE_STOPS: readonly RelianceStop[] = [
  {
    stop: 0,
    name: 'Off',
    line: 'Claude is never called. Copilot authors, this machine applies and verifies, Osprine summarises — and you adjudicate every diff.',
  },
  {
    stop: 1,
    name: 'Reserve',
    line: 'Claude only for what nothing else can do: run, debug, repair, git. It never frames and never authors.',
  },
  {
    stop: 2,
    name: 'Balanced',
    line: 'The design as written: Claude frames and adjudicates, Copilot does the bulk, Osprine does everything free.',
  },
  {
    stop: 3,
    name: 'Lean',
    line: 'Claude takes questions and changes directly when the pick is small; Copilot only for images, documents, the web and bulk.',
  },
  {
    stop: 4,
    name: 'Claude',
    line: 'A Claude conversation with Tolvar’s routing only for what Claude cannot do here: images, M365, the web, weather, tickets.',
  },
  {
    stop: 5,
    name: 'Auto',
    line: 'Balanced until Claude reports a limit; then Off (or Reserve on an Opus/Sonnet limit) until the window resets. Never steps up on its own.',
  },
];

export const DEFAULT_RELIANCE = 2;

/** The stop for a stored value; anything that is not one of the stops reads as Balanced. */
export function relianceStop(value: unknown): RelianceStop {
  return RELIANCE_STOPS.find((s) => s.stop === value) ?? RELIANCE_STOPS[DEFAULT_RELIANCE];
}
