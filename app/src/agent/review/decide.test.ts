import { describe, expect, it } from 'vitest';
import { damagedLines, tornNotice, withinDistance } from './copilotEdits';
import { correctionMessage, decide, decideAll, parkedText, resendPaths } from './decide';
import type { PlanOutcome } from './outcomes';

const outcome = (verdict: string, rel = 'src/a.ts'): PlanOutcome => ({
  rel,
  verdict,
  note: `${verdict} note`,
  newText: '',
  hunks: 1,
  exact: 0,
  normalised: 0,
  reinterpreted: 0,
  mode: 'anchored',
});

const BALANCED = { stop: 2, escalations: 0 };

describe('what becomes of a patch that did not apply', () => {
  it('corrects an anchor-miss twice, escalates it at Balanced, and parks it once two files went to Claude', () => {
    const miss = outcome('anchor-miss');
    expect(decide(miss, { ...BALANCED, attempt: 0 }).action).toBe('correct');
    expect(decide(miss, { ...BALANCED, attempt: 1 }).action).toBe('correct');
    expect(decide(miss, { ...BALANCED, attempt: 2 }).action).toBe('escalate');
    const all = decideAll(
      [outcome('anchor-miss', 'a'), outcome('anchor-miss', 'b'), outcome('anchor-miss', 'c')],
      {
        ...BALANCED,
        attempt: 2,
      },
    );
    expect(all.escalate.map((o) => o.rel)).toEqual(['a', 'b']);
    expect(all.park).toEqual([
      {
        outcome: outcome('anchor-miss', 'c'),
        reason: 'this conversation has spent its 2 escalations',
      },
    ]);
  });

  it.each([
    ['out-of-scope', 0, 2, 'correct'],
    [
      'out-of-scope',
      2,
      2,
      'a change outside the files this turn was about is never escalated; ask for it by name',
    ],
    ['elided', 0, 2, 'correct'],
    ['elided', 1, 2, 'escalate'],
    ['no-op', 2, 0, 'Claude is off at this stop, so nothing escalates'],
    [
      'drifted',
      2,
      1,
      'at Reserve you adjudicate a patch that will not land; move to Balanced to let Claude take it',
    ],
    ['refused', 0, 2, 'the write was declined'],
    [
      'damaged',
      0,
      2,
      'the answer was read while the page was still drawing it; nothing from a torn block is applied',
    ],
    ['secret', 0, 2, 'secret: asking again cannot change this'],
  ])('%s at attempt %i and stop %i: %s', (verdict, attempt, stop, expected) => {
    const d = decide(outcome(verdict), { attempt, stop, escalations: 0 });
    expect(d.action === 'park' ? d.reason : d.action).toBe(expected);
  });

  it('sends drifted files again at once and anchor failures from the second correction', () => {
    const list = [outcome('drifted', 'd'), outcome('anchor-miss', 'm'), outcome('elided', 'e')];
    expect(resendPaths(list, 0)).toEqual(['d']);
    expect(resendPaths(list, 1)).toEqual(['d', 'm']);
  });

  it('writes the correction with the advice per file', () => {
    const text = correctionMessage('add a log line', 0, [outcome('anchor-miss')], false);
    expect(text.split('\n').slice(0, 5)).toEqual([
      'Correction 1 of 2 for this request: add a log line',
      '',
      'Your patch for this file did not apply, so nothing was written:',
      '',
      '- src/a.ts (anchor-miss): anchor-miss note  Fix: copy the anchor lines verbatim from the file as it is now.',
    ]);
  });

  it('offers a re-prompt in a fence long enough for the block form it holds', () => {
    const text = parkedText([{ outcome: outcome('truncated'), reason: 'r' }], true);
    expect(text).toContain('**Not retried:**\n- `src/a.ts` — r');
    expect(text).toContain(
      'To try again yourself, send this back to Copilot:\n````\nI could not use those files.',
    );
    expect(parkedText([{ outcome: outcome('secret'), reason: 'r' }], false)).not.toContain(
      'send this back',
    );
  });
});

describe('the torn-read check', () => {
  it('knows a marker damaged within two edits from a correct one and from other text', () => {
    expect(withinDistance('<<<END QUORVANE-PATC>>>', '<<<END QUORVANE-PATCH>>>', 2)).toBe(true);
    const answer = [
      '<<<QUORVANE-PATCH v1 file=a.ts>>>',
      '<<<END QUORVANE-PATCH>>>',
      '  <<<END QUORVNE-PTCH>>>',
      '<<<QUORVAN-PATCH v1 file=b.ts>>>',
      '<<<something else entirely>>>',
    ].join('\n');
    expect(damagedLines(answer)).toEqual([
      '<<<END QUORVNE-PTCH>>>',
      '<<<QUORVAN-PATCH v1 file=b.ts>>>',
    ]);
    expect(tornNotice(1234)).toContain('was read again (1234 characters)');
  });
});
