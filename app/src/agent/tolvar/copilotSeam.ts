// The seam a Tolvar turn's Copilot and "/local" rounds go through. It lives apart from the turn so
// that the agent side can fill it at start while the turn and the rounds load with the first turn.

import type { RouteDecision } from './route';

export const COPILOT_NOT_YET = 'Copilot turns are not available in this window yet.';

/**
 * A further round a Copilot turn asks for, run at once in the same turn: the correction of a patch
 * that did not apply, or the same question again with the files Copilot asked for.
 */
export interface NextRound {
  purpose: 'again' | 'correction';
  question: string;
  /** The correction's number, 1 or 2; 0 for a repeated round. */
  attempt: number;
  /** The files that must go with it. */
  files: string[];
}

export interface CopilotResult {
  error?: string;
  /** How the round ended ("correcting", "needs-files" …); end_turn when absent. */
  stopReason?: string;
  /** The messages sent to Copilot in the round, for the route card (1 when absent). */
  messages?: number;
  next?: NextRound;
}

/** The seam Copilot and "/local" turns go through; the Copilot pane fills it. */
export type CopilotTurn = (conversation: string, decision: RouteDecision) => Promise<CopilotResult>;
let copilotTurn: CopilotTurn = async () => ({ error: COPILOT_NOT_YET });
export function setCopilotTurn(run: CopilotTurn): void {
  copilotTurn = run;
}
export const runCopilotTurn: CopilotTurn = (conversation, decision) =>
  copilotTurn(conversation, decision);
