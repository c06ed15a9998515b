import { describe, expect, it } from 'vitest';
import { testConversation } from './testing';
import { applyOffloaded, findOffload, parseBlob, previewOf, readOffloaded } from './offload';
import type { Conversation, ToolStep, Turn } from './types';

const step = (id: string, over: Partial<ToolStep> = {}): ToolStep => ({
  id,
  title: id,
  kind: 'execute',
  status: 'done',
  ...over,
});
const turn = (id: string, steps: ToolStep[], role: Turn['role'] = 'agent'): Turn => ({
  id,
  role,
  at: 0,
  blocks: steps.map((tool) => ({ kind: 'tool', tool })),
});

function conversation(id: string, turns: Turn[]): Conversation {
  return testConversation({ id, turns });
}

const big = 'r'.repeat(3000);

describe('choosing step outputs to move to blobs', () => {
  it('takes big finished steps outside the last two turns only', () => {
    const c = conversation('c', [
      turn('t1', [
        step('old', { result: big }),
        step('small', { result: 'x'.repeat(2047) }),
        step('run', { result: big, status: 'running' }),
      ]),
      turn('t2', [step('split', { result: 'x'.repeat(1024), output: 'y'.repeat(1024) })]),
      turn('t3', [step('recent', { result: big })]),
      turn('t4', [step('newest', { result: big })]),
    ]);
    const found = findOffload([c])!;
    expect(found.conversationId).toBe('c');
    expect(found.candidates.map((x) => x.key)).toEqual(['t1--old', 't2--split']);
    expect(JSON.parse(found.candidates[0].text)).toEqual({ result: big, output: null });
  });

  it('looks at one conversation per pass, skipping those with nothing to move', () => {
    const empty = conversation('a', [turn('t1', [step('s')]), turn('t2', []), turn('t3', [])]);
    const full = conversation('b', [
      turn('t1', [step('s', { output: big })]),
      turn('t2', []),
      turn('t3', []),
    ]);
    expect(findOffload([empty, full])?.conversationId).toBe('b');
    expect(findOffload([empty])).toBeNull();
  });

  it('never reuses the key of a step moved before the turns were numbered afresh', () => {
    const moved = step('s', { offloaded: { key: 't2--s', bytes: 9, preview: 'p' } });
    const c = conversation('c', [
      turn('t1', [moved]),
      turn('t2', [step('s', { result: big })]),
      turn('t3', []),
      turn('t4', []),
    ]);
    const { candidates } = findOffload([c])!;
    expect(candidates.map((x) => x.key)).toEqual(['t2--s-2']);
    const after = applyOffloaded(c, candidates);
    const keys = after.turns
      .slice(0, 2)
      .map((t) => t.blocks[0].kind === 'tool' && t.blocks[0].tool.offloaded?.key);
    expect(keys).toEqual(['t2--s', 't2--s-2']);
  });

  it('replaces moved steps by their preview, but keeps a step that grew since', () => {
    const c = conversation('c', [
      turn('t1', [step('a', { result: big }), step('b', { output: big })]),
      turn('t2', []),
      turn('t3', []),
    ]);
    const { candidates } = findOffload([c])!;
    const grown: Conversation = {
      ...c,
      turns: [
        turn('t1', [step('a', { result: big }), step('b', { output: `${big}more` })]),
        ...c.turns.slice(1),
      ],
    };
    const after = applyOffloaded(grown, candidates);
    const [a, b] = after.turns[0].blocks.map((x) => (x.kind === 'tool' ? x.tool : null));
    expect(a).toMatchObject({ offloaded: { key: 't1--a', preview: 'r'.repeat(400) } });
    expect(a).not.toHaveProperty('result');
    expect(b?.offloaded).toBeUndefined();
    expect(b?.output).toBe(`${big}more`);
    expect(after.turns[1]).toBe(grown.turns[1]);
  });

  it.each([
    [
      'a JSON result shows its text field',
      { result: JSON.stringify({ text: 'hello', stdout: 'no' }) },
      'hello',
    ],
    ['else its stdout field', { result: JSON.stringify({ stdout: 'out' }) }, 'out'],
    ['a plain result as it is', { result: 'plain' }, 'plain'],
    ['the output without a result', { output: 'o' }, 'o'],
  ])('preview: %s', (_name, s, want) => expect(previewOf(s)).toBe(want));

  it('reads a blob back, keeping the preview when there is none', async () => {
    expect(parseBlob(JSON.stringify({ result: 'r', output: null }))).toEqual({ result: 'r' });
    expect(parseBlob('not json')).toEqual({ result: 'not json' });
    let calls = 0;
    const get = async (_c: string, key: string) => {
      calls += 1;
      return key === 'k1' ? JSON.stringify({ result: null, output: 'o' }) : null;
    };
    const off = (key: string) => ({ key, bytes: 1, preview: 'p' });
    expect(await readOffloaded('c', off('k1'), get)).toEqual({ output: 'o' });
    expect(await readOffloaded('c', off('k1'), get)).toEqual({ output: 'o' });
    expect(calls).toBe(1);
    expect(await readOffloaded('c', off('k2'), get)).toBeNull();
  });
});
