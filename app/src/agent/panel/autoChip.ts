// The chip beside the stop picker of a Tolvar conversation at Auto: the stop Auto is using now.
// The orchestrator keeps an engagement in the conversation's Tolvar state while a Claude limit
// holds it at a lower stop; without one Auto works as Balanced.

import { RELIANCE_STOPS, relianceStop } from '../relianceStops';
import type { Conversation } from '../types';

export const AUTO_STOP = 5;
const BALANCED = 2;
export const AUTO_IDLE_TITLE = 'Auto: Balanced until Claude reports a limit';

export interface AutoChip {
  name: string;
  title: string;
}

function engagementOf(c: Conversation): { stop: number; text: string } | null {
  const e = c.tolvar?.engagement;
  if (!e || typeof e !== 'object') return null;
  const { stop, text } = e as Record<string, unknown>;
  if (typeof stop !== 'number' || !RELIANCE_STOPS.some((s) => s.stop === stop)) return null;
  return { stop, text: typeof text === 'string' ? text : '' };
}

/** The chip for a conversation at Auto, else null. */
export function autoChip(c: Conversation): AutoChip | null {
  if (c.agentId !== 'tolvar' || c.reliance !== AUTO_STOP) return null;
  const engaged = engagementOf(c);
  if (!engaged) return { name: relianceStop(BALANCED).name, title: AUTO_IDLE_TITLE };
  return { name: relianceStop(engaged.stop).name, title: engaged.text || AUTO_IDLE_TITLE };
}
