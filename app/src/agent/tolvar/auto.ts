// Auto reliance: Balanced until Claude says a limit was hit, then a lower stop until the limit's
// window resets. The engagement lives in the reliance store; these are its pure rules.

export type LimitKind = 'session' | 'weekly' | 'opus' | 'sonnet' | 'spend';

export interface Engagement {
  kind: LimitKind;
  stop: number;
  until: number;
  text: string;
  since: number;
}

const HIT = /hit your (session|weekly|opus|sonnet|monthly spend) limit/;
const RATE = /\b(rate|usage)[ -]?limit/;
const RESETS = /resets? in (\d+)\s*(minutes?|mins?|hours?|hrs?|h|m)\b/;
const HOUR = 3600_000;

/** The engagement a Claude error text asks for, or null when it reports no limit. */
export function detectLimit(errorText: string, now: number): Engagement | null {
  const text = errorText.toLowerCase();
  const hit = HIT.exec(text);
  let kind: LimitKind | null = null;
  if (hit) kind = hit[1] === 'monthly spend' ? 'spend' : (hit[1] as LimitKind);
  else if (RATE.test(text)) kind = 'session';
  if (!kind) return null;
  const reset = RESETS.exec(text);
  let span: number;
  if (reset) span = Number(reset[1]) * (reset[2].startsWith('h') ? HOUR : 60_000);
  else span = kind === 'weekly' || kind === 'spend' ? 24 * HOUR : HOUR;
  return {
    kind,
    stop: kind === 'opus' || kind === 'sonnet' ? 1 : 0,
    until: now + span,
    text: errorText.slice(0, 200),
    since: now,
  };
}

/** Whether a new limit takes over from the running engagement. */
export function replaces(current: Engagement | null, next: Engagement, now: number): boolean {
  if (!current || current.until <= now) return true;
  return next.stop < current.stop;
}

/** The stop a conversation's reliance resolves to now. */
export function resolvedStop(reliance: number, engagement: Engagement | null, now: number): number {
  if (reliance !== 5) return reliance;
  return engagement && engagement.until > now ? engagement.stop : 2;
}

/** A Claude alias and effort adjusted for the limit that is engaged. */
export function swapModel(
  model: string,
  effort: string,
  engagement: Engagement | null,
  now: number,
): { model: string; effort: string } {
  if (!engagement || engagement.until <= now) return { model, effort };
  if (engagement.kind === 'sonnet' && model === 'sonnet')
    return { model: 'haiku', effort: effort || 'low' };
  if (engagement.kind === 'opus' && (model === 'opus' || model === 'fable')) {
    return { model: 'sonnet', effort: effort || 'medium' };
  }
  return { model, effort };
}
