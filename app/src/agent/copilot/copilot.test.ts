import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../../test/fakeBridge';
import { cleanAnswer, rewriteMirrorPaths } from './clean';
import { composeMessage, fenceFor } from './compose';
import { readForCopilot } from './fileText';
import { decide, newLedger, recordSent, beginLedgerTurn } from './ledger';
import { needRequest, parseNeeds } from './need';
import {
  DEFAULT_LEARNING,
  oneDriveVerdict,
  readLearning,
  teach,
  writeLearning,
  type Prepared,
} from './oneDrive';
import { pathTokens } from './pathTokens';
import { budget, messageTooLong, planBatches, routeOf, type PlannedFile } from './routes';

const file = (rel: string, road: PlannedFile['road'], size = 100): PlannedFile => ({
  rel,
  size,
  mtimeMs: 1,
  decision: { kind: 'new', why: 'not yet in this conversation' },
  road,
});

describe('routes and batches', () => {
  it('defers files past the conversation’s 60, but never forced or already-sent ones', () => {
    const sent = new Set(Array.from({ length: 59 }, (_, i) => `old${i}.ts`));
    const b = budget(
      [
        { rel: 'old3.ts', forced: false },
        { rel: 'a.ts', forced: false },
        { rel: 'b.ts', forced: false },
        { rel: 'asked.ts', forced: true },
      ],
      sent,
    );
    expect(b.send).toEqual(['old3.ts', 'a.ts', 'asked.ts']);
    expect(b.deferred).toEqual([
      {
        rel: 'b.ts',
        why: 'this conversation already has its 60 files — say `NEED: b.ts` if this is the one the question is about',
      },
    ]);
  });

  it('puts 20 attachments in a message, one fewer beside the tree file', () => {
    const uploads = Array.from({ length: 40 }, (_, i) =>
      file(`f${i}.ts`, i % 2 ? 'attach' : 'stage'),
    );
    expect(planBatches(uploads, false).map((b) => b.attach.length)).toEqual([20, 20]);
    expect(planBatches(uploads, true).map((b) => b.attach.length)).toEqual([19, 20, 1]);
    expect(planBatches([], true)).toEqual([{ index: 1, attach: [], inline: [] }]);
  });

  it('fills inline messages to 24,000 characters, each file counted at most 8000', () => {
    const inline = [
      file('a.txt', 'inline', 8000),
      file('b.txt', 'inline', 50_000),
      file('c.txt', 'inline', 8000),
      file('d.txt', 'inline', 1),
    ];
    expect(planBatches(inline, false).map((b) => b.inline.map((f) => f.rel))).toEqual([
      ['a.txt', 'b.txt', 'c.txt'],
      ['d.txt'],
    ]);
  });

  it.each([
    [9000, { secret: false, oneDrive: false, accepted: false }, 'new', 'stage'],
    [5000, { secret: false, oneDrive: false, accepted: false }, 'new', 'inline'],
    [5000, { secret: false, oneDrive: false, accepted: true }, 'new', 'attach'],
    [5000, { secret: false, oneDrive: true, accepted: true }, 'new', 'mirror'],
    [5000, { secret: false, oneDrive: true, accepted: true }, 'held', 'held'],
    [5000, { secret: true, oneDrive: true, accepted: true }, 'held', 'withheld'],
  ] as const)('routes a %i-byte file %o (%s) as %s', (size, facts, kind, road) => {
    expect(routeOf(size, { kind, why: '' }, facts)).toBe(road);
  });

  it('refuses a message past 40,000 characters before it is typed', () => {
    expect(messageTooLong(40_000)).toBeNull();
    expect(messageTooLong(41_000)).toBe(
      'The message came to 41000 characters, past the 40000 this relay will send. Copilot disables Send above some length and does not say so, so this is refused here rather than discovered as a dead turn. Ask something narrower, or open the files you mean.',
    );
  });
});

describe('the file ledger', () => {
  it('holds an unchanged file and names what changed', () => {
    const l = newLedger();
    beginLedgerTurn(l);
    recordSent(l, 'a.ts', { size: 10, mtimeMs: 5 }, 'attach');
    beginLedgerTurn(l);
    beginLedgerTurn(l);
    expect(decide(l, 'a.ts', { size: 10, mtimeMs: 5 })).toEqual({
      kind: 'held',
      why: 'already in this conversation, sent on turn 1',
    });
    expect(decide(l, 'a.ts', { size: 12, mtimeMs: 5 }).why).toBe(
      'changed on disk since turn 1 (10 B → 12 B)',
    );
    expect(decide(l, 'a.ts', { size: 10, mtimeMs: 6 }).why).toBe('edited on disk since turn 1');
    expect(decide(l, 'a.ts', null).kind).toBe('changed');
    l.requested.add('b.ts');
    expect(decide(l, 'b.ts', null)).toEqual({
      kind: 'requested',
      why: 'Copilot asked for this one by name',
    });
  });
});

describe('composing a message', () => {
  const base = {
    continuing: false,
    attached: ['src/a.ts'],
    inline: [{ rel: 'notes/b.cfg', text: 'x = `1`\n```inner```' }],
    files: [
      {
        rel: 'src/a.ts',
        how: 'attached' as const,
        size: 2048,
        resent: 'edited on disk since turn 1',
      },
      { rel: 'notes/b.cfg', how: 'inline' as const, size: 20, requested: true },
    ],
    held: ['src/held.ts'],
    missing: ['src/nope.ts'],
    deferred: ['src/later.ts'],
    withheld: [{ rel: '.env', reason: 'its name marks it as holding secrets' }],
  };

  it('writes the first and only message of a fresh thread with every section', () => {
    const text = composeMessage({
      ...base,
      number: 1,
      count: 1,
      tree: { name: 'workspace-tree.txt', files: 12, dirs: 3 },
      last: { question: 'why?', change: null, missed: null },
    });
    const sections = text.split('\n\n').map((s) => s.split('\n')[0]);
    expect(sections).toEqual([
      'CONTEXT FOR ONE QUESTION.',
      'WORKSPACE STRUCTURE — attached as `workspace-tree.txt`.',
      'FILES IN THIS MESSAGE',
      'ALREADY IN THIS CONVERSATION — you have these and they have not changed:',
      'NOT IN THIS WORKSPACE - named in the question, but no such file exists:',
      'MATCHED BUT NOT SENT — this conversation already has the files it is budgeted for:',
      'WITHHELD — these exist and were deliberately not sent:',
      'ATTACHED TO THIS MESSAGE (1):',
      'FILE: notes/b.cfg',
      '---',
      'IF YOU NEED A FILE I DID NOT SEND: put `NEED: <workspace-relative path>` on a line',
      '---',
      'THE QUESTION:',
    ]);
    expect(text).toContain(
      '- src/a.ts — attached, message 1, 2 KB — RE-SENT: edited on disk since turn 1',
    );
    expect(text).toContain('- notes/b.cfg — inline text, message 1, 20 B — you asked for this one');
    expect(text).toContain('- .env — its name marks it as holding secrets');
    expect(text).toContain('FILE: notes/b.cfg\n````\nx = `1`\n```inner```\n````');
  });

  it('ends a message that is not the last with the acknowledgement request', () => {
    const text = composeMessage({ ...base, number: 1, count: 2, last: null });
    expect(text.startsWith('CONTEXT 1 OF 2.')).toBe(true);
    expect(
      text.endsWith(
        '---\n\nThis message is context only. More is coming, and the question is in the last one. Reply with exactly "OK" and nothing else.',
      ),
    ).toBe(true);
  });

  it('says the uploads did not happen and carries the patch contract for a change', () => {
    const text = composeMessage({
      number: 1,
      count: 1,
      continuing: true,
      files: [],
      attached: [],
      notAttached: '',
      inline: [{ rel: 'big.txt', text: 'y'.repeat(9000) }],
      last: { question: 'fix it', change: { scope: ['big.txt'], stop: 2 }, missed: null },
    });
    expect(text).toContain('CONTINUING THIS CONVERSATION.');
    expect(text).toContain('FILES IN SCOPE: none — this question came with no files.');
    expect(text).toContain(
      'NOT ATTACHED — the upload did not happen (reason unknown), so these files are in the text below instead.',
    );
    expect(text).toContain('FILE: big.txt — TRUNCATED at 8000 characters of 9000');
    expect(text).toContain('Change only these files:\n  - big.txt');
    expect(text).toContain('After the blocks, one line and nothing after it:');
    expect(text).not.toContain('NO AGENT WILL CHECK THIS');
  });

  it('fences with one backquote more than the longest run', () => {
    expect(fenceFor('plain')).toBe('```');
    expect(fenceFor('a ```` b')).toBe('`````');
  });
});

describe('NEED requests', () => {
  it.each([
    ['src/app.ts', 'src/app.ts', null],
    ['`./src\\app.ts`', 'src/app.ts', null],
    ['``', null, 'it did not say what it wanted'],
    [
      'node_modules/x/index.js',
      null,
      '`node_modules/x/index.js` is a directory (`node_modules`), not a file',
    ],
    [
      'dist the output of the build',
      null,
      '`dist` is a directory (`dist`), not a file, and what it wants out of it has to be run',
    ],
    ['src/*.ts', null, '`src/*.ts` is a pattern, not a file'],
    ['the output of npm test', null, 'it asked for the output of a command, which is not a file'],
    ['Makefile', null, 'it did not name a file'],
    ['/etc/passwd', null, '`/etc/passwd` is outside this workspace'],
    ['../other/a.ts', null, '`../other/a.ts` is outside this workspace'],
  ])('reads "NEED: %s"', (text, path, reason) => {
    const r = needRequest(text);
    expect(r.path).toBe(path);
    expect(r.reason).toBe(reason);
  });

  it('finds NEED lines under bold and list markers and tells a bare request', () => {
    const p = parseNeeds('**NEED:** src/a.ts\n- > NEED: b/c.md\n---\nNEED:');
    expect(p.requests.map((r) => r.path)).toEqual(['src/a.ts', 'b/c.md']);
    expect(p.unnamed).toBe(true);
    expect(p.onlyRequest).toBe(true);
    expect(p.shown).toBe('');
    expect(parseNeeds(`Here is a long explanation of the change.\nNEED: a/b.ts`).onlyRequest).toBe(
      false,
    );
  });
});

describe('cleaning an answer', () => {
  it('turns links, open fences and broken spans into something readable', () => {
    const answer = [
      'See [the plan](https://contoso-my.sharepoint.com/personal/x/Documents/Copilot%20Chat%20Files/plan.docx?web=1).',
      'The chart: [chart](blob:https://copilot.example/1234).',
      'Use `src/very/long',
      '/path.ts` here.',
      '```ts',
      'const a = 1;',
    ].join('\n');
    expect(cleanAnswer(answer)).toBe(
      [
        'See `plan.docx`.',
        'The chart: **chart** (saved with this answer, below).',
        'Use `src/very/long/path.ts` here.',
        '```ts',
        'const a = 1;',
        '```',
      ].join('\n'),
    );
  });

  it('rewrites paths into the mirror folder to project paths, in any case', () => {
    const text = [
      'Open C:\\Users\\me\\OneDrive\\Quorvane\\shop\\src\\a.ts and',
      '`quorvane/SHOP/src/b.ts` or (https://x.sharepoint.com/Documents/Quorvane%2Fshop%2Fdocs/c.md)',
      'but not Quorvane/shopping/d.ts',
    ].join('\n');
    expect(rewriteMirrorPaths(text, 'shop')).toBe(
      ['Open src\\a.ts and', '`src/b.ts` or (docs/c.md)', 'but not Quorvane/shopping/d.ts'].join(
        '\n',
      ),
    );
  });
});

describe('OneDrive verdicts and learning', () => {
  const NOW = 10_000_000;
  const prepared = (f: Partial<Prepared['files'][0]>): Prepared => ({
    active: true,
    cloud: 'https://od/Quorvane/app',
    slug: 'app',
    now: NOW,
    files: [{ rel: 'a.ts', changedAt: NOW - 7_200_000, uploaded: null, why: '', ...f }],
  });

  it.each([
    [
      {},
      { ...DEFAULT_LEARNING, off: true },
      false,
      'Copilot has not been finding this project’s files in OneDrive, so they are attached',
    ],
    [
      { changedAt: null, why: 'looks like a credential' },
      DEFAULT_LEARNING,
      false,
      'not in the OneDrive copy (looks like a credential)',
    ],
    [{ changedAt: null }, DEFAULT_LEARNING, false, 'not in the OneDrive copy (held back)'],
    [{ uploaded: false }, DEFAULT_LEARNING, false, 'OneDrive has not uploaded this version yet'],
    [
      { uploaded: true, changedAt: NOW - 60_000 },
      { ...DEFAULT_LEARNING, uploadLagS: 600 },
      false,
      'uploaded, but Copilot has missed files this new before (waits 10 min after a change)',
    ],
    [
      { changedAt: NOW - 600_000 },
      DEFAULT_LEARNING,
      false,
      'changed in the OneDrive copy 10 min ago, and OneDrive may not have indexed it yet (waits 60 min)',
    ],
    [{}, DEFAULT_LEARNING, true, 'current in the OneDrive copy'],
    [
      { uploaded: true, changedAt: NOW - 1000 },
      DEFAULT_LEARNING,
      true,
      'current in the OneDrive copy',
    ],
  ])('judges %o', (f, learning, named, why) => {
    expect(oneDriveVerdict('a.ts', prepared(f), learning)).toMatchObject({ named, why });
  });

  it('says a file was not checked when the mirror was not asked', () => {
    expect(oneDriveVerdict('a.ts', null, DEFAULT_LEARNING).why).toBe(
      'not checked against the OneDrive copy',
    );
  });

  it('raises the waits on a miss, turns naming off after two old misses, and counts hits', () => {
    const young = teach(DEFAULT_LEARNING, [{ named: true, why: '', ageS: 4000 }], 1);
    expect(young.learning).toMatchObject({ lagS: 8000, misses: 0, off: false });
    const upload = teach(
      DEFAULT_LEARNING,
      [{ named: true, why: '', ageS: 10, afterUpload: true }],
      1,
    );
    expect(upload.learning.uploadLagS).toBe(60);
    const old = { named: true, why: '', ageS: 100_000 };
    const once = teach(DEFAULT_LEARNING, [old], 1);
    expect(once.learning).toMatchObject({ lagS: 86_400, misses: 1, off: false });
    const twice = teach(once.learning, [old], 2);
    expect(twice.learning.off).toBe(true);
    expect(twice.notice).toMatch(
      /^\*\*Copilot has not been finding this project’s files in OneDrive/,
    );
    expect(teach(once.learning, [], 3).learning).toMatchObject({ misses: 0, hits: 1 });
  });

  it('keeps one record per folder, case and all, and falls back on bad values', () => {
    localStorage.clear();
    writeLearning('/w/Shop', { ...DEFAULT_LEARNING, off: true });
    expect(readLearning('/w/Shop').off).toBe(true);
    expect(readLearning('/w/shop').off).toBe(false);
    localStorage.setItem('qor.mirror.learn./w/odd', '{"lagS":-5,"uploadLagS":999999,"off":"yes"}');
    expect(readLearning('/w/odd')).toMatchObject({ lagS: 3600, uploadLagS: 86_400, off: false });
  });
});

describe('files read for Copilot', () => {
  beforeEach(() => localStorage.clear());

  it('withholds a file refused for its name or place, and never reads it another way', async () => {
    const fake = installFakeBridge({
      copilot_stage_upload: (a) => {
        throw a.rel === 'lib/key.txt'
          ? 'lib/key.txt is not a path inside the workspace'
          : `${String(a.rel)} is withheld as a secret`;
      },
    });
    expect(await readForCopilot('/w', 'lib/key.txt')).toEqual({
      kind: 'withheld',
      reason: 'it lies outside the workspace or is reached through a link',
    });
    expect(await readForCopilot('/w', 'config/secrets.yml')).toEqual({
      kind: 'withheld',
      reason: 'its name marks it as holding secrets',
    });
    expect(fake.names()).not.toContain('fs_read');
  });

  it('reads the staged copy without its header, and reports other failures as unreadable', async () => {
    installFakeBridge({
      copilot_stage_upload: (a) => {
        if (a.rel === 'bad.bin') throw 'bad.bin: stream did not contain valid UTF-8';
        return { path: '/cap/staged/a.txt', chars: 3, bytes: 3 };
      },
      fs_read: () => `FILE: a.cfg\nheader\n${'─'.repeat(40)}\nbody\n`,
    });
    expect(await readForCopilot('/w', 'a.cfg')).toEqual({ kind: 'text', text: 'body\n' });
    expect(await readForCopilot('/w', 'bad.bin')).toEqual({
      kind: 'unreadable',
      error: 'bad.bin: stream did not contain valid UTF-8',
    });
  });
});

describe('path-like tokens', () => {
  it('takes folder/file names with short extensions and nothing absolute or climbing', () => {
    expect(
      pathTokens(
        'look at "src/app.ts", (docs/read.me) ./lib/x.js /etc/a.conf C:/x/y.ts ../up/a.ts http://h/a.js plain.ts',
      ),
    ).toEqual(['src/app.ts', 'docs/read.me', 'lib/x.js']);
  });
});
