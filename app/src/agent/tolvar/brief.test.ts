import { describe, expect, it } from 'vitest';
import { buildBrief, type BriefInput } from './brief';
import { DEBUG_ADDITION, instructionFor, PLAN, RESERVE, SMALL_STEP, TASK } from './instructions';
import { decideRoute } from './route';
import {
  beginTurn,
  decisionDetail,
  fingerprint,
  newTracker,
  record,
  type Tracker,
} from './tracker';

const input = (over: Partial<BriefInput> = {}): BriefInput => ({
  question: 'fix the parser in src/parse.ts',
  block: '',
  talk: false,
  recall: false,
  root: '/srv/ws',
  why: 'reads as a request to change the code',
  note: 'A parser library.',
  learnings: '',
  memory: '',
  emptyWorkspace: false,
  estate: '',
  files: [{ path: 'src/parse.ts', score: 9 }],
  missing: [],
  tree: ['src/', 'src/parse.ts', 'README.md'],
  ...over,
});

function sendTurn(t: Tracker, b: BriefInput) {
  beginTurn(t);
  const brief = buildBrief(t, b);
  record(t, 'note', b.note);
  record(t, 'map', brief.mapLines.join('\n'), { lines: brief.mapLines });
  return brief;
}

describe('the Claude brief', () => {
  it('fingerprints by length and FNV-1a', () => {
    expect(fingerprint('abc')).toBe('3:1a47e90b');
    expect(fingerprint('')).toBe('0:811c9dc5');
  });

  it('holds what the session already has on the next turn', () => {
    const t = newTracker();
    const first = sendTurn(t, input());
    expect(first.text).toContain(
      'WHAT THIS WORKSPACE IS (its TOLVAR.md, written by its owner for you):\nA parser library.',
    );
    expect(first.text).toContain('Workspace map (3 of 3 lines; list_files shows the rest):');
    const second = sendTurn(t, input());
    expect(second.text).not.toContain('A parser library.');
    expect(second.text).toContain(
      "ALREADY IN THIS SESSION, not repeated here: this workspace's TOLVAR.md (turn 1, 17 characters); and the workspace map (turn 1, 27 characters).",
    );
    expect(
      second.text.endsWith("THE TASK (the user's words, as above): fix the parser in src/parse.ts"),
    ).toBe(true);
    expect(decisionDetail(second.decisions)).toBe(
      'held note, map — 44 characters the session already has',
    );
  });

  it('sends a map that only gained lines as those lines', () => {
    const t = newTracker();
    sendTurn(t, input());
    const next = sendTurn(
      t,
      input({ tree: ['src/', 'src/parse.ts', 'src/lex.ts', 'README.md', 'LICENSE'] }),
    );
    expect(next.text).toContain(
      'Workspace map: the listing earlier in this session still stands, and these 2 lines are new since turn 1:\n+ src/lex.ts\n+ LICENSE',
    );
  });

  it('answers a recall question from the session alone', () => {
    const b = buildBrief(newTracker(), input({ recall: true }));
    expect(b.text).toContain('you have heard every turn of it');
    expect(b.text).not.toContain('Workspace root');
  });
});

describe('the instruction after the brief', () => {
  const at = (text: string, stop: number) =>
    decideRoute({ text, stop, talk: false, planning: false });
  it.each([
    ['why does src/app.ts fail on start?', 1, RESERVE + DEBUG_ADDITION],
    ['run npm test', 2, RESERVE],
    ['/claude rename the function parse to read', 2, SMALL_STEP],
    [
      '/claude where is the parser?',
      2,
      SMALL_STEP.replace('A change is a diff', 'If a change turns out to be needed it is a diff'),
    ],
    ['help me plan a new booking app', 2, PLAN],
    ['/claude rename the function parse', 3, TASK],
    ['run npm test', 0, ''],
  ])('%j at stop %i', (text, stop, expected) => {
    expect(instructionFor(at(text, stop))).toBe(expected);
  });

  it('sends only the framing instruction for a framing turn', () => {
    const text = instructionFor(at('/claude frame: add caching to the parser', 2));
    expect(text).toContain('[Tolvar — a framing turn at the Balanced stop. Frame; do not do.]');
    expect(text).not.toContain(SMALL_STEP);
  });
});
