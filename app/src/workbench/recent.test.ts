import { describe, expect, it } from 'vitest';
import { recentAge, recentParts } from './recent';

describe('recent folders', () => {
  it('shows how long ago a folder was opened', () => {
    const now = 1_700_000_000_000;
    const secs = now / 1000;
    const cases: [number, string][] = [
      [secs, 'just now'],
      [secs - 59, 'just now'],
      [secs - 60, '1m ago'],
      [secs - 3599, '59m ago'],
      [secs - 3600, '1h ago'],
      [secs - 86399, '23h ago'],
      [secs - 86400, '1d ago'],
      [secs - 6 * 86400, '6d ago'],
      [secs + 30, 'just now'],
    ];
    for (const [at, shown] of cases) expect(recentAge(at, now)).toBe(shown);
    expect(recentAge(secs - 8 * 86400, now)).toBe(
      new Date((secs - 8 * 86400) * 1000).toLocaleDateString(),
    );
  });

  it('splits a folder into its name and parent', () => {
    expect(recentParts('/home/ann/app')).toEqual({ name: 'app', parent: '/home/ann' });
    expect(recentParts('/app')).toEqual({ name: 'app', parent: '/' });
    expect(recentParts('C:\\Work\\App')).toEqual({ name: 'App', parent: 'C:/Work' });
    expect(recentParts('/home/a\\b')).toEqual({ name: 'a\\b', parent: '/home' });
    expect(recentParts('/')).toEqual({ name: '/', parent: '/' });
  });
});
