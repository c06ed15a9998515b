// The chip beside the stop picker of a Tolvar conversation at Auto: the stop Auto is using now.
// A reported Claude limit engages a lower stop for the whole page (the limit is the account's);
// without an engagement, or once its window has passed, Auto works as Balanced.

import { RELIANCE_STOPS, relianceStop } from '../relianceStops';
import type { Engagement } from '../tolvar/auto';
import type { Conversation } from '../types';

export const AUTO_STOP = 5;
const BALANCED = 2;
export const AUTO_IDLE_TITLE = 'Auto: Balanced until Claude reports a limit';

export interface AutoChip {
  name: string;
  title: string;
}

/** The chip for a conversation at Auto, else null. */
export function autoChip(
  c: Conversation,
  engagement: Engagement | null,
  now = Date.now(),
): AutoChip | null {
  if (c.agentId !== 'tolvar' || c.reliance !== AUTO_STOP) return null;
  const engaged =
    engagement && engagement.until > now && RELIANCE_STOPS.some((s) => s.stop === engagement.stop)
      ? engagement
      : null;
  if (!engaged) return { name: relianceStop(BALANCED).name, title: AUTO_IDLE_TITLE };
  return { name: relianceStop(engaged.stop).name, title: engaged.text || AUTO_IDLE_TITLE };
}
