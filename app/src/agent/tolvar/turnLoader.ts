// The Tolvar turn, with its routing, carry and review, is the largest part of the agent side and
// runs only once a Tolvar conversation takes a turn: it loads then. Until it has loaded no turn has
// run in this page, so the turn holds no memory yet and only the legs can need cancelling or
// forgetting.

import { legHost } from './host';
import { cancelLegs, forgetLegs } from './legs';

type TurnModule = typeof import('./turn');

let loaded: TurnModule | null = null;
let loading: Promise<TurnModule> | null = null;

function loadTurn(): Promise<TurnModule> {
  return (loading ??= import('./turn').then((turn) => (loaded = turn)));
}

/** Runs a Tolvar turn (see turn.ts), loading the turn first when needed. */
export async function runTolvarTurn(id: string, draft: string, prePrompt = ''): Promise<void> {
  return (await loadTurn()).runTolvarTurn(id, draft, prePrompt);
}

/** Cancels a Tolvar turn and its running legs. */
export function cancelTolvar(id: string): void {
  if (loaded) loaded.cancelTolvar(id);
  else cancelLegs(legHost(), id);
}

/** Ends a conversation's orchestration as it leaves the open list (see turn.ts). */
export function forgetTolvar(id: string): void {
  if (loaded) loaded.forgetTolvar(id);
  else forgetLegs(legHost(), id);
}
