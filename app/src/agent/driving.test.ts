import { describe, expect, it } from 'vitest';
import { testConversation } from './testing';
import {
  buildEditorContext,
  commandCard,
  contextPath,
  extractMentions,
  recogniseRefusal,
  refusalDraft,
  refusalView,
  withdrawalNotice,
} from './driving';
import { chooseMemories, memoryBlock, parseMemory, wordsOf, type MemorySet } from './memory';
import type { PendingCommand } from './types';

describe('mentions in a prompt', () => {
  it.each([
    ['a relative file', 'look at @src/a.ts please', ['src/a.ts']],
    [
      'only the relative file of a mixed prompt',
      'see @../up.ts @https://x.io/a.b @word @lib/b.ts',
      ['lib/b.ts'],
    ],
    [
      'trailing punctuation dropped',
      'fix @a.ts, then @b.md. and @c.json?! and @d.js`',
      ['a.ts', 'b.md', 'c.json', 'd.js'],
    ],
    [
      'after brackets and at the start',
      '@x.ts (@y.ts) [@z.ts] {@w.ts}',
      ['x.ts', 'y.ts', 'z.ts', 'w.ts'],
    ],
    ['not inside a word', 'mail me@host.com', []],
    ['absolute paths refused', '@/etc/passwd @C:/x.txt @c:\\y.txt', []],
    ['a ".." segment anywhere', '@src/../../etc.conf @a/..b.ts', ['a/..b.ts']],
    ['backslashes and a leading ./', '@.\\src\\m.ts @./n.ts', ['src/m.ts', 'n.ts']],
    ['duplicates once', '@a.ts @./a.ts @a.ts', ['a.ts']],
    ['trailing quotes and greater-than dropped', '@q.ts" @r.ts> @s.ts\'', ['q.ts', 'r.ts', 's.ts']],
    ['not after a quote or less-than sign', '"@q.ts" <@r.ts>', []],
  ])('%s', (_name, text, want) => {
    expect(extractMentions(text)).toEqual(want);
  });

  it('stops at twelve', () => {
    const text = Array.from({ length: 20 }, (_, i) => `@f${i}.ts`).join(' ');
    expect(extractMentions(text)).toHaveLength(12);
  });
});

describe('refusals a user can lift', () => {
  it.each([
    ['path escapes the workspace root: /etc/hosts', { kind: 'outside', path: '/etc/hosts' }],
    [
      'path escapes the workspace root: /x y (paths must stay inside the root)\nmore',
      { kind: 'outside', path: '/x y' },
    ],
    ['refusing to read a secret-bearing file: .env', { kind: 'secret', path: '.env' }],
    [
      'refusing to read a secret-bearing file: a/.npmrc (ask the user to unlock it)',
      { kind: 'secret', path: 'a/.npmrc' },
    ],
    ['the user did not approve running this command', { kind: 'command', path: '' }],
    ['the user did not approve starting this command', { kind: 'command', path: '' }],
    ['error: path escapes the workspace root: /x', null],
    ['no such file', null],
    ['', null],
  ])('%j', (error, want) => expect(recogniseRefusal(error)).toEqual(want));

  const c = testConversation();

  it.each([
    [
      { kind: 'outside', path: '/o' },
      'Scrivlet kept the agent inside the workspace and refused /o.',
      'Allow /o for this conversation',
      'I allowed /o for this conversation. Please try that again.',
    ],
    [
      { kind: 'secret', path: '.env' },
      "Scrivlet's secret filter refused .env.",
      'Unlock .env for this conversation',
      'I unlocked .env for this conversation. Please try that again.',
    ],
    [
      { kind: 'command', path: '' },
      'This command was not approved, so it did not run.',
      'Turn on auto-run for this conversation',
      'I turned on auto-run for this conversation. Please run that command again.',
    ],
  ] as const)('the %j card before and after allowing', (r, line, button, draft) => {
    expect(refusalView(c, r)).toEqual({ line, button, allowed: null });
    expect(refusalDraft(r)).toBe(draft);
    const allowed = {
      ...c,
      autoApproveCommands: true,
      allowances: { outside: ['/o'], unlocked: ['.env'] },
    };
    expect(refusalView(allowed, r).button).toBeNull();
    expect(refusalView(allowed, r).allowed).toMatch(
      r.kind === 'command' ? /^Auto-run is on\./ : /^Allowed for this conversation\.$/,
    );
  });
});

describe('command approval cards', () => {
  const cmd = (over: Partial<PendingCommand>) => ({
    risks: [],
    hosts: [],
    hostAllowance: null,
    background: false,
    ...over,
  });
  it.each([
    {
      name: 'plain',
      c: cmd({}),
      title: 'Run this command?',
      choices: ['Run once*', 'Allow this conversation', 'Reject'],
      note: null,
    },
    {
      name: 'background',
      c: cmd({ background: true }),
      title: 'Start this in a terminal?',
      choices: ['Run once*', 'Allow this conversation', 'Reject'],
      note: null,
    },
    {
      name: 'remote with a host allowance',
      c: cmd({
        risks: ['reaches another machine'],
        hosts: ['a.example', 'b.example'],
        hostAllowance: 'a.example',
      }),
      title: 'This command reaches a.example and b.example Run it?',
      choices: ['Run once', 'Allow a.example for this conversation', 'Reject*'],
      note: 'Asked every time unless you allow a.example for this conversation. Commands that touch a credential, open a database or can destroy data are asked about even then.',
    },
    {
      name: 'risky without hosts',
      c: cmd({ risks: ['can destroy data'] }),
      title: 'This command reaches beyond this workspace. Run it?',
      choices: ['Run once', 'Reject*'],
      note: 'Asked every time — auto-run and earlier allowances do not cover this.',
    },
  ])('$name', ({ c, title, choices, note }) => {
    const card = commandCard(c);
    expect(card.title).toBe(title);
    expect(card.choices.map((x) => x.label + (x.primary ? '*' : ''))).toEqual(choices);
    expect(card.note).toBe(note);
    expect(card.risks).toEqual(c.risks.map((r) => `It ${r}.`));
  });

  it('the host choice answers allow_host with its hint', () => {
    const card = commandCard(
      cmd({ risks: ['reaches another machine'], hosts: ['h'], hostAllowance: 'h' }),
    );
    expect(card.choices.map((x) => x.outcome)).toEqual(['allow_once', 'allow_host', 'reject']);
    expect(card.choices[1].hint).toMatch(/^Later commands that reach only this host/);
  });
});

describe('the notice for approvals withdrawn at turn end', () => {
  const edit = { requestId: 1, path: 'src/a.ts', oldText: '', newText: '', reason: '' };
  const command = {
    requestId: 2,
    command: `echo ${'x'.repeat(100)}`,
    cwd: '',
    risks: [],
    hosts: [],
    hostAllowance: null,
    background: false,
  };
  it('one edit', () => {
    expect(withdrawalNotice([edit], [])).toBe(
      'The turn ended with an approval still open (the edit to `src/a.ts`); it was withdrawn, and nothing was applied or run. Ask again to have it proposed again.',
    );
  });
  it('several, with long commands cut', () => {
    const text = withdrawalNotice([edit], [command]);
    expect(text).toMatch(
      /^The turn ended with 2 approvals still open \(the edit to `src\/a.ts`, `echo x+…`\); they were withdrawn/,
    );
    expect(text).toContain(`\`echo ${'x'.repeat(75)}…\``);
  });
});

describe('the editor context', () => {
  it('paths relative to the root without regard to case, scratch buffers left out', () => {
    const ctx = buildEditorContext(
      '/Home/proj',
      [
        { path: '/home/proj/src/a.ts', dirty: true },
        { path: '/Home/proj/b.ts', dirty: false },
        { path: '/elsewhere/c.ts', dirty: false },
        { path: 'scratch://1', dirty: true, scratch: true },
        { path: '/Home/proj/b.ts', dirty: false },
      ],
      'scratch://1',
      [
        { path: '/Home/proj/b.ts', line: 1, column: 2, severity: 2, message: 'm' },
        { path: '/Home/proj/b.ts', line: 1, column: 2, severity: 9, message: 'n', source: 'ts' },
      ],
      (p) => p.startsWith('scratch://'),
    );
    expect(ctx).toEqual({
      activeFile: null,
      selection: null,
      openFiles: ['src/a.ts', 'b.ts', '/elsewhere/c.ts'],
      dirtyFiles: ['src/a.ts'],
      diagnostics: [
        { path: 'b.ts', line: 1, column: 2, severity: 'warning', message: 'm', source: null },
        { path: 'b.ts', line: 1, column: 2, severity: 'error', message: 'n', source: 'ts' },
      ],
    });
    expect(contextPath('/w', '/wx/a')).toBe('/wx/a');
  });
});

describe('memories sent with a Claude prompt', () => {
  const mem = (file: string, name: string, description: string, body = 'body') => ({
    file,
    text: `---\nname: "${name}"\ndescription: ${description}\ntype: project\n---\n${body}`,
  });

  it('reads front matter, defaulting the name to the file name', () => {
    expect(parseMemory(mem('a.md', 'Alpha', 'first', 'text'))).toEqual({
      file: 'a.md',
      name: 'Alpha',
      description: 'first',
      type: 'project',
      body: 'text',
    });
    expect(parseMemory({ file: 'dir/plain_note.md', text: 'just text' })).toMatchObject({
      name: 'plain_note',
      body: 'just text',
      type: '',
    });
  });

  it('words: three or more characters, lower-cased, stop words out', () => {
    expect([...wordsOf('The Kafka-consumer and x1 ab abc_d THE please')]).toEqual([
      'kafka-consumer',
      'abc_d',
    ]);
  });

  it('a word found in every memory of ten chooses none; rare words choose the matching one', () => {
    const files = Array.from({ length: 10 }, (_, i) =>
      mem(`m${i}.md`, `shared topic${i}`, `notes about deploy${i}`),
    );
    const set: MemorySet = { dir: '/w/.qzv/memory', index: '', files };
    expect(chooseMemories(set, 'shared shared', new Set())).toEqual([]);
    const chosen = chooseMemories(set, 'topic3 deploy3 shared', new Set());
    expect(chosen.map((m) => m.file)).toEqual(['m3.md']);
    expect(chooseMemories(set, 'topic3 deploy3', new Set(['m3.md']))).toEqual([]);
  });

  it('the block names the memory folder and cuts long bodies', () => {
    const files = [mem('big.md', 'big', 'desc', 'z'.repeat(3500)), mem('other.md', 'o', 'd')];
    const set: MemorySet = { dir: '/w/.qzv/memory', index: '', files };
    const block = memoryBlock(set, [parseMemory(files[0])]);
    expect(block.startsWith('PROJECT MEMORY — 1 of 2 memories this project has built up')).toBe(
      true,
    );
    expect(block).toContain('\n\n--- big.md (project): desc\n');
    expect(block.endsWith(`${'z'.repeat(3000)}\n[… 500 more characters not carried]`)).toBe(true);
    const home = memoryBlock({ ...set, dir: '/home/u/.claude/projects/x/memory' }, [
      parseMemory(files[1]),
    ]);
    expect(home.startsWith("CLAUDE'S MEMORY FOR THIS WORKSPACE — 1 of 2 memories")).toBe(true);
    expect(memoryBlock(set, [])).toBe('');
  });
});
