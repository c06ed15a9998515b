// "just now", "12 min ago", "3 h ago", "4 days ago": how long ago a phone was seen or a program
// was allowed.

/** From a Unix time in seconds. */
export function agoFromSeconds(then: number, nowMs: number = Date.now()): string {
  const s = Math.max(0, nowMs / 1000 - then);
  if (s < 90) return 'just now';
  if (s < 90 * 60) return `${Math.round(s / 60)} min ago`;
  if (s < 36 * 3600) return `${Math.round(s / 3600)} h ago`;
  return `${Math.round(s / 86400)} days ago`;
}

/** From a Unix time in milliseconds; "earlier" when it is not known. */
export function agoFromMillis(then: unknown, nowMs: number = Date.now()): string {
  if (typeof then !== 'number' || !Number.isFinite(then) || then <= 0) return 'earlier';
  return agoFromSeconds(then / 1000, nowMs);
}
