import { describe, expect, it } from 'vitest';
import { testConversation } from './testing';
import {
  EXITED_ERROR,
  OUTPUT_LIMIT,
  firstChangedLine,
  foldAutoPermission,
  foldCommandOutput,
  foldPermission,
  foldState,
  foldUpdate,
} from './fold';
import type { Block, Conversation, ConversationStatus, ToolStep, Turn } from './types';

const base = (over: Partial<Conversation> = {}): Conversation =>
  testConversation({ status: 'busy', ...over });

const agentTurn = (blocks: Block[], over: Partial<Turn> = {}): Turn => ({
  id: 'ta',
  role: 'agent',
  blocks,
  at: 1,
  ...over,
});
const userTurn = (text: string): Turn => ({
  id: 'tu',
  role: 'user',
  blocks: [{ kind: 'text', text }],
  at: 1,
});
const step = (over: Partial<ToolStep>): Block => ({
  kind: 'tool',
  tool: { id: 's1', title: 'x', kind: 'other', status: 'running', ...over },
});

const lastBlocks = (c: Conversation) => c.turns[c.turns.length - 1].blocks;

describe('folding agent updates into the last agent turn', () => {
  const cases: {
    name: string;
    turns: Turn[];
    update: unknown;
    blocks: unknown[];
    turnCount?: number;
  }[] = [
    {
      name: 'a message delta after a user turn opens an agent turn',
      turns: [userTurn('hi')],
      update: { type: 'agent_message_delta', text: 'Hel' },
      blocks: [{ kind: 'text', text: 'Hel' }],
      turnCount: 2,
    },
    {
      name: 'a message delta extends a text block',
      turns: [agentTurn([{ kind: 'text', text: 'Hel' }])],
      update: { type: 'agent_message_delta', text: 'lo' },
      blocks: [{ kind: 'text', text: 'Hello' }],
    },
    {
      name: 'a thought after text starts a thought block',
      turns: [agentTurn([{ kind: 'text', text: 'a' }])],
      update: { type: 'agent_thought_delta', text: 'b' },
      blocks: [
        { kind: 'text', text: 'a' },
        { kind: 'thought', text: 'b' },
      ],
    },
    {
      name: 'text after a thought starts a new text block',
      turns: [
        agentTurn([
          { kind: 'text', text: 'a' },
          { kind: 'thought', text: 'b' },
        ]),
      ],
      update: { type: 'agent_message_delta', text: 'c' },
      blocks: [
        { kind: 'text', text: 'a' },
        { kind: 'thought', text: 'b' },
        { kind: 'text', text: 'c' },
      ],
    },
    {
      name: 'a notice is its own block',
      turns: [agentTurn([{ kind: 'notice', text: 'one' }])],
      update: { type: 'agent_notice', text: 'two' },
      blocks: [
        { kind: 'notice', text: 'one' },
        { kind: 'notice', text: 'two' },
      ],
    },
    {
      name: 'a new tool call takes detail.input',
      turns: [agentTurn([])],
      update: {
        type: 'tool_call',
        id: 's1',
        title: 'Read a',
        kind: 'read',
        status: 'running',
        detail: { input: { path: 'a' }, tool: 'read_file' },
      },
      blocks: [
        {
          kind: 'tool',
          tool: {
            id: 's1',
            title: 'Read a',
            kind: 'read',
            status: 'running',
            input: { path: 'a' },
            tool: 'read_file',
            startedAt: 50,
          },
        },
      ],
    },
    {
      name: 'a detail without input, tool or result is the input',
      turns: [agentTurn([])],
      update: { type: 'tool_call', id: 's1', title: 't', kind: 'search', detail: { query: 'q' } },
      blocks: [
        {
          kind: 'tool',
          tool: {
            id: 's1',
            title: 't',
            kind: 'search',
            status: 'running',
            input: { query: 'q' },
            startedAt: 50,
          },
        },
      ],
    },
    {
      name: 'a repeated tool call updates the step in place',
      turns: [agentTurn([step({ title: 'old', input: { a: 1 } })])],
      update: { type: 'tool_call', id: 's1', title: 'new', detail: { tool: 'run_command' } },
      blocks: [
        {
          kind: 'tool',
          tool: {
            id: 's1',
            title: 'new',
            kind: 'other',
            status: 'running',
            input: { a: 1 },
            tool: 'run_command',
          },
        },
      ],
    },
    {
      name: 'a repeated tool call without a detail keeps the input',
      turns: [agentTurn([step({ title: 'old', input: { a: 1 } })])],
      update: { type: 'tool_call', id: 's1', title: 'new' },
      blocks: [step({ title: 'new', input: { a: 1 } })],
    },
    {
      name: 'a tool call update sets status, error, result, duration and end',
      turns: [agentTurn([step({}), step({ id: 's2' })])],
      update: {
        type: 'tool_call_update',
        id: 's1',
        status: 'error',
        error: 'boom',
        detail: { result: 'out', durationMs: 7 },
      },
      blocks: [
        {
          kind: 'tool',
          tool: {
            id: 's1',
            title: 'x',
            kind: 'other',
            status: 'error',
            error: 'boom',
            result: 'out',
            durationMs: 7,
            endedAt: 50,
          },
        },
        { kind: 'tool', tool: { id: 's2', title: 'x', kind: 'other', status: 'running' } },
      ],
    },
    {
      name: 'an artifact already in the turn is not added again',
      turns: [agentTurn([{ kind: 'artifact', artifact: { id: 'a1' } }])],
      update: { type: 'artifact', artifact: { id: 'a1', name: 'again' } },
      blocks: [{ kind: 'artifact', artifact: { id: 'a1' } }],
    },
    {
      name: 'a new artifact is appended',
      turns: [agentTurn([])],
      update: { type: 'artifact', artifact: { id: 'a2' } },
      blocks: [{ kind: 'artifact', artifact: { id: 'a2' } }],
    },
    {
      name: 'an artifact without an id is ignored',
      turns: [agentTurn([])],
      update: { type: 'artifact', artifact: { name: 'x' } },
      blocks: [],
    },
    {
      name: 'an unknown type changes nothing',
      turns: [agentTurn([{ kind: 'text', text: 'a' }])],
      update: { type: 'plan', entries: [] },
      blocks: [{ kind: 'text', text: 'a' }],
    },
  ];

  it.each(cases)('$name', ({ turns, update, blocks, turnCount }) => {
    const before = base({ turns });
    const frozen = JSON.stringify(before);
    const { conversation } = foldUpdate(before, update, 50);
    expect(lastBlocks(conversation)).toEqual(blocks);
    if (turnCount) expect(conversation.turns).toHaveLength(turnCount);
    // The record given in is never changed.
    expect(JSON.stringify(before)).toBe(frozen);
  });

  it('a read with a path asks for the file to be shown, with its line when given', () => {
    const read = (input: unknown) =>
      foldUpdate(base({ turns: [agentTurn([])] }), {
        type: 'tool_call',
        id: 'r',
        kind: 'read',
        detail: { input },
      }).show;
    expect(read({ path: 'src/a.ts', line: 12 })).toEqual({ path: 'src/a.ts', line: 12 });
    expect(read({ path: 'src/a.ts' })).toEqual({ path: 'src/a.ts' });
    expect(read({ path: 3 })).toBeUndefined();
  });

  it('a usage update adds to the turn cost and the conversation totals', () => {
    let c = base({ turns: [agentTurn([])] });
    const usage = {
      type: 'usage',
      inputTokens: 100,
      outputTokens: 20,
      costUsd: 0.5,
      model: 'claude-sonnet-5',
    };
    c = foldUpdate(c, usage).conversation;
    c = foldUpdate(c, { ...usage, costUsd: 0.25 }).conversation;
    expect(c).toMatchObject({
      inputTokens: 200,
      outputTokens: 40,
      costUsd: 0.75,
      modelUsed: 'claude-sonnet-5',
    });
    expect(c.turns[0].cost).toEqual([
      expect.objectContaining({
        participant: 'claude',
        step: 'answer',
        inputTokens: 200,
        usd: 0.75,
        usdBasis: 'reported',
        tokenBasis: 'measured',
      }),
    ]);
  });

  it('a log update changes nothing and is handed back as a log line', () => {
    const c = base({ turns: [agentTurn([])] });
    expect(foldUpdate(c, { type: 'log', level: 'warn', message: 'm' })).toEqual({
      conversation: c,
      log: { level: 'info', message: 'm' },
    });
    expect(foldUpdate(c, { type: 'log', level: 'error', message: 'e' }).log?.level).toBe('error');
  });
});

describe('permission requests', () => {
  it('an edit becomes a pending edit shown at the first changed line', () => {
    const folded = foldPermission(base(), {
      sessionId: 'c1',
      requestId: 3,
      kind: 'edit',
      detail: { path: 'a.ts', oldText: 'one\ntwo\n', newText: 'one\nTWO\n', reason: 'fix' },
    });
    expect(folded.conversation.pendingEdits).toEqual([
      { requestId: 3, path: 'a.ts', oldText: 'one\ntwo\n', newText: 'one\nTWO\n', reason: 'fix' },
    ]);
    expect(folded.show).toEqual({ path: 'a.ts', line: 2 });
  });

  it('a command keeps its risks and host allowance, and the session id of a sub-session', () => {
    const folded = foldPermission(base(), {
      sessionId: 'sub-1',
      requestId: 4,
      kind: 'execute',
      detail: {
        command: 'ssh h ls',
        cwd: '/w',
        risks: ['reaches another machine'],
        remote: { hosts: ['h'] },
        hostAllowance: 'h',
        background: true,
      },
    });
    expect(folded.conversation.pendingCommands).toEqual([
      {
        requestId: 4,
        command: 'ssh h ls',
        cwd: '/w',
        risks: ['reaches another machine'],
        hosts: ['h'],
        hostAllowance: 'h',
        background: true,
        sessionId: 'sub-1',
      },
    ]);
  });

  it.each([
    ['same text', 'a\nb', 'a\nb', 2],
    ['first line', 'a', 'b', 1],
    ['appended line', 'a\n', 'a\nb\n', 2],
    ['line added after a last line without a break', 'a\nb', 'a\nb\nc', 3],
    ['changed inside a line', 'one two', 'one three', 1],
    ['removed tail', 'a\nb\nc', 'a', 1],
  ])('first changed line: %s', (_name, oldText, newText, line) => {
    expect(firstChangedLine(oldText, newText)).toBe(line);
  });

  it('an auto-approved edit marks only the newest edit step of the path applied', () => {
    const edit = (id: string, path: string): Block =>
      step({ id, kind: 'edit', status: 'done', input: { path } });
    const c = base({
      turns: [
        agentTurn([edit('e1', 'a.ts')]),
        agentTurn([edit('e2', 'a.ts'), edit('e3', 'b.ts')], { id: 'tb' }),
      ],
    });
    const after = foldAutoPermission(c, {
      sessionId: 'c1',
      kind: 'edit',
      detail: { path: 'a.ts' },
    }).conversation;
    const applied = after.turns
      .flatMap((t) => t.blocks)
      .map((b) => (b.kind === 'tool' ? [b.tool.id, !!b.tool.applied] : []));
    expect(applied).toEqual([
      ['e1', false],
      ['e2', true],
      ['e3', false],
    ]);
  });
});

describe('command output', () => {
  it('goes to the newest running command step of the newest agent turn, stderr marked', () => {
    const c = base({
      turns: [
        agentTurn([
          step({ id: 'x1', kind: 'execute' }),
          step({ id: 'x2', tool: 'run_command' }),
          step({ id: 'x3', kind: 'read' }),
        ]),
      ],
    });
    let after = foldCommandOutput(c, 'stdout', 'one\n');
    after = foldCommandOutput(after, 'stderr', 'two\n');
    const outputs = lastBlocks(after).map((b) => (b.kind === 'tool' ? b.tool.output : null));
    expect(outputs).toEqual([undefined, 'one\n! two\n', undefined]);
  });

  it('joins batched pieces as they come, marking every stderr line once', () => {
    const c = base({ turns: [agentTurn([step({ kind: 'execute' })])] });
    const pieces: [string, string][] = [
      ['stdout', '1\n2\n3\n'],
      ['stderr', 'warn a\nwarn b\nhalf of '],
      ['stderr', 'a line\n'],
      ['stdout', 'a very long li'],
      ['stdout', 'ne\n'],
    ];
    let after = c;
    for (const [stream, text] of pieces) after = foldCommandOutput(after, stream, text);
    expect((lastBlocks(after)[0] as { tool: ToolStep }).tool.output).toBe(
      '1\n2\n3\n! warn a\n! warn b\n! half of a line\na very long line\n',
    );
  });

  it('keeps only the last characters of a long output', () => {
    const c = base({
      turns: [agentTurn([step({ kind: 'execute', output: 'x'.repeat(OUTPUT_LIMIT) })])],
    });
    const after = foldCommandOutput(c, 'stdout', 'end\n');
    const out = (lastBlocks(after)[0] as { tool: ToolStep }).tool.output!;
    expect(out).toHaveLength(OUTPUT_LIMIT);
    expect(out.endsWith('end\n')).toBe(true);
  });

  it('is dropped when no step runs', () => {
    const c = base({ turns: [agentTurn([step({ kind: 'execute', status: 'done' })])] });
    expect(foldCommandOutput(c, 'stdout', 'x\n')).toBe(c);
  });
});

describe('session states', () => {
  const pending = {
    pendingEdits: [{ requestId: 1, path: 'a', oldText: '', newText: '', reason: '' }],
    turnStartedAt: 5,
  };
  const cases: {
    from: ConversationStatus;
    state: string;
    error?: string;
    status: ConversationStatus;
    err: string | null;
    edits: number;
  }[] = [
    { from: 'busy', state: 'failed', error: 'bad', status: 'failed', err: 'bad', edits: 1 },
    { from: 'busy', state: 'exited', status: 'exited', err: EXITED_ERROR, edits: 0 },
    { from: 'busy', state: 'exited', error: 'crashed', status: 'exited', err: 'crashed', edits: 0 },
    { from: 'stopped', state: 'exited', error: 'late', status: 'stopped', err: 'old', edits: 0 },
    { from: 'dormant', state: 'exited', status: 'dormant', err: 'old', edits: 1 },
    { from: 'dormant', state: 'stopped', status: 'dormant', err: 'old', edits: 1 },
    { from: 'idle', state: 'stopped', status: 'stopped', err: 'old', edits: 0 },
    { from: 'starting', state: 'ready', status: 'idle', err: 'old', edits: 1 },
    { from: 'busy', state: 'ready', status: 'busy', err: 'old', edits: 1 },
    { from: 'idle', state: 'busy', status: 'busy', err: 'old', edits: 1 },
    { from: 'busy', state: 'idle', status: 'idle', err: 'old', edits: 1 },
    { from: 'failed', state: 'idle', status: 'failed', err: 'old', edits: 1 },
  ];
  it.each(cases)(
    '$from + $state ($error) -> $status',
    ({ from, state, error, status, err, edits }) => {
      const c = base({ status: from, error: 'old', errorAt: 1, errorTurn: 0, ...pending });
      const after = foldState(c, state, error ?? null, 99);
      expect(after.status).toBe(status);
      expect(after.error).toBe(err);
      expect(after.pendingEdits).toHaveLength(edits);
      if (err !== 'old') expect(after.errorAt).toBe(99);
      if (state === 'failed' || (from === 'busy' && state === 'idle'))
        expect(after.turnStartedAt).toBeNull();
    },
  );
});
