import { beforeEach, describe, expect, it } from 'vitest';
import {
  INTERRUPTED,
  RESTORED_NOTE,
  answerUnansweredToolCalls,
  automaticTitle,
  cleanTitle,
  makeConversation,
  mapBlocks,
  resetConversationCountersForTests,
  restoreConversation,
  toStored,
} from './conversation';
import type { Turn } from './types';

const fields = {
  agentId: 'claude-cli',
  model: 'm',
  effort: 'high',
  reliance: 9,
  guardrails: { askRemote: false },
  autoApproveEdits: false,
  autoApproveCommands: true,
};

describe('making a conversation', () => {
  beforeEach(resetConversationCountersForTests);

  it('counts automatic titles per page load and normalises reliance and guardrails', () => {
    const a = makeConversation(fields);
    const b = makeConversation({ ...fields, title: '  My   own\ttitle ' });
    const c = makeConversation(fields);
    expect([a.title, a.renamed, b.title, b.renamed, c.title]).toEqual([
      'Conversation 1',
      false,
      'My own title',
      true,
      'Conversation 2',
    ]);
    expect(a.reliance).toBe(2);
    expect(a.guardrails).toMatchObject({
      askRemote: false,
      containWorkspace: true,
      askDestructive: true,
    });
    expect(a.id).not.toBe(b.id);
  });

  it.each([
    ['x'.repeat(70), 'x'.repeat(60)],
    ['  a \n b  ', 'a b'],
  ])('cleans a user title %#', (title, want) => expect(cleanTitle(title)).toBe(want));

  it('the automatic title is the first line of the first user message, cut after 47 characters', () => {
    const user = (text: string): Turn => ({
      id: 't',
      role: 'user',
      blocks: [{ kind: 'text', text }],
      at: 0,
    });
    expect(automaticTitle([user(`${'y'.repeat(49)}\nmore`)])).toBe(`${'y'.repeat(47)}…`);
    expect(automaticTitle([user('y'.repeat(48))])).toBe('y'.repeat(48));
    expect(automaticTitle([])).toBe('Conversation');
  });
});

describe('saving and restoring', () => {
  it('saves the exact keys, and the optional ones only when set', () => {
    const c = makeConversation(fields);
    expect(Object.keys(toStored(c))).toEqual([
      'v',
      'id',
      'agentId',
      'agentName',
      'title',
      'renamed',
      'createdAt',
      'turns',
      'draft',
      'costUsd',
      'credits',
      'llmCalls',
      'inputTokens',
      'outputTokens',
      'modelUsed',
      'model',
      'effort',
      'reliance',
      'autoApproveEdits',
      'autoApproveCommands',
      'guardrails',
    ]);
    const full = toStored({
      ...c,
      agentId: 'tolvar',
      mode: 'talk',
      closedAt: 5,
      parked: true,
      allowances: { outside: ['/x'], unlocked: [] },
      restoredApi: [{ role: 'user', content: 'hi' }],
    });
    expect(full).toMatchObject({
      closedAt: 5,
      parked: true,
      allowances: { outside: ['/x'], unlocked: [] },
      tolvar: { mode: 'talk' },
    });
    expect(full.apiMessages).toHaveLength(1);
    expect(toStored({ ...c, allowances: { outside: [], unlocked: [] } })).not.toHaveProperty(
      'allowances',
    );
  });

  it.each(['claude-api', 'claude-cli', 'tolvar'])(
    'a talk %s conversation comes back as talk',
    (agentId) => {
      const c = makeConversation({ ...fields, agentId, mode: 'talk' });
      const stored = JSON.parse(JSON.stringify(toStored({ ...c, tolvar: { root: 'x' } })));
      expect(stored.tolvar).toEqual(
        agentId === 'tolvar' ? { root: 'x', mode: 'talk' } : { mode: 'talk' },
      );
      expect(restoreConversation(stored)!.mode).toBe('talk');
      expect(restoreConversation(toStored({ ...c, mode: 'project' }))!.mode).toBe('project');
    },
  );

  it('an interrupted agent turn comes back interrupted, its running steps as errors', () => {
    const stored = {
      id: 'c1',
      agentId: 'claude-cli',
      agentName: 'Claude Code',
      turns: [
        { id: 't9', role: 'user', blocks: [{ kind: 'text', text: 'go' }], at: 1 },
        {
          id: 't10',
          role: 'agent',
          at: 2,
          blocks: [
            { kind: 'tool', tool: { id: 's1', title: 'run', kind: 'execute', status: 'running' } },
            { kind: 'tool', tool: { id: 's2', title: 'read', kind: 'read', status: 'done' } },
          ],
        },
        {
          id: 't11',
          role: 'agent',
          at: 3,
          stopReason: 'end_turn',
          blocks: [
            { kind: 'tool', tool: { id: 's3', title: 'r', kind: 'read', status: 'running' } },
          ],
        },
      ],
      reliance: 7,
      tolvar: { mode: 'talk' },
    };
    const c = restoreConversation(stored)!;
    expect(c).toMatchObject({
      status: 'dormant',
      init: null,
      note: RESTORED_NOTE,
      title: 'Conversation',
      reliance: 2,
      mode: 'talk',
      agentName: 'Claude Code',
    });
    expect(c.turns.map((t) => t.stopReason)).toEqual([undefined, 'interrupted', 'end_turn']);
    const steps = c.turns
      .flatMap((t) => t.blocks)
      .map((b) => (b.kind === 'tool' ? [b.tool.status, b.tool.error] : null));
    expect(steps).toEqual([
      null,
      ['error', INTERRUPTED],
      ['done', undefined],
      ['running', undefined],
    ]);
    // Fresh turn ids, never the stored ones.
    expect(c.turns.map((t) => t.id)).not.toContain('t9');
    expect(new Set(c.turns.map((t) => t.id)).size).toBe(3);
  });

  it.each([null, 'text', { id: 1, agentId: 'x' }, { id: 'a' }, { agentId: 'x' }])(
    'drops a record that is not a conversation: %j',
    (raw) => {
      expect(restoreConversation(raw)).toBeNull();
    },
  );

  it('a closed record keeps its closedAt (or gets now) and has no note', () => {
    expect(
      restoreConversation({ id: 'a', agentId: 'x', closedAt: 7 }, { closed: true }),
    ).toMatchObject({
      closedAt: 7,
      note: null,
    });
    expect(restoreConversation({ id: 'a', agentId: 'x' }, { closed: true, now: 9 })).toMatchObject({
      closedAt: 9,
    });
  });
});

describe('an API history that ends with unanswered tool calls', () => {
  const call = (...ids: string[]) => ({
    role: 'assistant',
    content: ids.map((id) => ({ type: 'tool_use', id, name: 'read', input: {} })),
  });
  const result = (id: string) => ({
    type: 'tool_result',
    tool_use_id: id,
    content: INTERRUPTED,
    is_error: true,
  });

  it.each([
    {
      name: 'gets a user message answering every call',
      history: [{ role: 'user', content: 'go' }, call('a', 'b')],
      tail: { role: 'user', content: [result('a'), result('b')] },
    },
    {
      name: 'gets the missing result at the front of a partial answer',
      history: [
        call('a', 'b'),
        { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'a', content: 'ok' }] },
      ],
      tail: {
        role: 'user',
        content: [result('b'), { type: 'tool_result', tool_use_id: 'a', content: 'ok' }],
      },
    },
  ])('$name', ({ history, tail }) => {
    const fixed = answerUnansweredToolCalls(history);
    expect(fixed[fixed.length - 1]).toEqual(tail);
    expect(fixed).toHaveLength(
      history[history.length - 1].role === 'assistant' ? history.length + 1 : history.length,
    );
  });

  it.each([
    [
      'answered calls',
      [
        call('a'),
        { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'a', content: 'ok' }] },
      ],
    ],
    [
      'a plain answer',
      [
        { role: 'user', content: 'hi' },
        { role: 'assistant', content: [{ type: 'text', text: 'yo' }] },
      ],
    ],
    [
      'calls answered long ago',
      [
        call('a'),
        { role: 'user', content: [] },
        { role: 'assistant', content: 'x' },
        { role: 'user', content: 'y' },
      ],
    ],
  ])('leaves %s alone', (_name, history) => {
    expect(answerUnansweredToolCalls(history)).toBe(history);
  });

  it('is applied when a conversation is restored', () => {
    const c = restoreConversation({ id: 'a', agentId: 'claude-api', apiMessages: [call('z')] })!;
    expect(c.restoredApi).toEqual([call('z'), { role: 'user', content: [result('z')] }]);
  });
});

describe('changing blocks across turns', () => {
  const turns: Turn[] = [
    { id: 't1', role: 'user', blocks: [{ kind: 'text', text: 'hi' }], at: 1 },
    {
      id: 't2',
      role: 'agent',
      blocks: [
        { kind: 'text', text: 'a' },
        { kind: 'thought', text: 'b' },
      ],
      at: 2,
    },
  ];

  it('answers the same record when no block changed', () => {
    const c = { ...makeConversation(fields), turns };
    expect(mapBlocks(c, (b) => b)).toBe(c);
  });

  it('copies only the turns whose blocks changed, and hands each block its turn', () => {
    const c = { ...makeConversation(fields), turns };
    const seen: string[] = [];
    const next = mapBlocks(c, (b, turn) => {
      seen.push(turn.id);
      return b.kind === 'thought' ? { ...b, text: 'B' } : b;
    });
    expect(seen).toEqual(['t1', 't2', 't2']);
    expect(next).not.toBe(c);
    expect(next.turns[0]).toBe(c.turns[0]);
    expect(next.turns[1].blocks).toEqual([
      { kind: 'text', text: 'a' },
      { kind: 'thought', text: 'B' },
    ]);
    expect(next.turns[1].blocks[0]).toBe(c.turns[1].blocks[0]);
    expect(c.turns[1].blocks[1]).toEqual({ kind: 'thought', text: 'b' });
  });
});
