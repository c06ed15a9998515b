import { describe, expect, it } from 'vitest';
import { RemoteHandles } from './handles';
import { REPEAT_LIMIT, REPEAT_WINDOW_MS, RepeatMemo } from './repeats';
import { fitOpenedTurns, fitTurn, jsonBytes, TURN_LIMIT_BYTES, type RemoteTurn } from './fitTurns';
import { FEATURES, runRemoteMethod, type RemoteContext, type RemoteRequest } from './methods';

describe('handles', () => {
  it('keep one handle per path until reset and refuse handles never given', () => {
    const h = new RemoteHandles();
    const a = h.give('f', '/w/a.txt');
    expect(a).toBe('f:0');
    expect(h.give('f', '/w/a.txt')).toBe(a);
    expect(h.give('d', '/w/a.txt')).toBe('d:1');
    expect(h.resolve('f', a)).toBe('/w/a.txt');
    expect(h.resolve('d', a)).toBeNull();
    expect(h.resolve('f', 'f:zz')).toBeNull();
    expect(h.resolve('f', 7)).toBeNull();
    for (let i = 0; i < 40; i++) h.give('p', `/p${i}`);
    expect(h.give('p', '/p39')).toBe(`p:${(41).toString(36)}`);
    h.reset();
    expect(h.resolve('f', a)).toBeNull();
  });
});

describe('repeated requests', () => {
  it('answer a keyed repeat once within ten minutes', async () => {
    let now = 0;
    const memo = new RepeatMemo(() => now);
    let runs = 0;
    const work = async () => ({ run: ++runs });
    const key = { key: 'abcdefgh' };
    expect(await memo.run('agent.new', key, work)).toEqual({ run: 1 });
    expect(await memo.run('agent.new', key, work)).toEqual({ run: 1 });
    expect(await memo.run('agent.prompt', key, work)).toEqual({ run: 2 });
    now = REPEAT_WINDOW_MS - 1;
    expect(await memo.run('agent.new', key, work)).toEqual({ run: 1 });
    now = REPEAT_WINDOW_MS;
    expect(await memo.run('agent.new', key, work)).toEqual({ run: 3 });
    // Short, long or missing keys and other methods are never remembered.
    for (const [method, params] of [
      ['agent.new', { key: 'short' }],
      ['agent.new', { key: 'x'.repeat(101) }],
      ['agent.new', {}],
      ['agent.rename', key],
    ] as const) {
      const before = runs;
      await memo.run(method, params, work);
      await memo.run(method, params, work);
      expect(runs - before).toBe(2);
    }
  });

  it('forgets the oldest past its limit', async () => {
    const memo = new RepeatMemo(() => 0);
    let runs = 0;
    const work = async () => ++runs;
    for (let i = 0; i <= REPEAT_LIMIT; i++)
      await memo.run('agent.new', { key: `key-${i}-xxxx` }, work);
    expect(await memo.run('agent.new', { key: 'key-0-xxxx' }, work)).toBe(REPEAT_LIMIT + 2);
    expect(await memo.run('agent.new', { key: `key-${REPEAT_LIMIT}-xxxx` }, work)).toBe(
      REPEAT_LIMIT + 1,
    );
  });
});

function turnOf(blocks: RemoteTurn['blocks']): RemoteTurn {
  return { id: 't', role: 'assistant', at: 1, stopReason: null, blocks, cost: [] };
}

describe('fitting turns', () => {
  it('fits a 400 KiB turn by its step results, else by its newest steps', () => {
    const bigResults = turnOf([
      { kind: 'text', text: 'start' },
      { kind: 'tool', id: 'a', result: 'r'.repeat(400 * 1024) },
      { kind: 'text', text: 'end' },
    ]);
    const lean = fitTurn(bigResults);
    expect(jsonBytes(lean)).toBeLessThanOrEqual(TURN_LIMIT_BYTES);
    expect(lean.blocks[1].result).toBeNull();
    expect(lean.blocks).toHaveLength(3);

    const manySteps = turnOf(
      Array.from({ length: 100 }, (_, i) => ({ kind: 'text', text: `${i}:${'é'.repeat(2000)}` })),
    );
    expect(jsonBytes(manySteps)).toBeGreaterThan(390 * 1024);
    const fitted = fitTurn(manySteps);
    expect(jsonBytes(fitted)).toBeLessThanOrEqual(TURN_LIMIT_BYTES);
    const kept = fitted.blocks.length - 1;
    expect(fitted.blocks[0]).toEqual({
      kind: 'notice',
      text: `${100 - kept} earlier steps of this turn are on the desk only.`,
      clipped: false,
    });
    expect(fitted.blocks.at(-1)?.text?.startsWith('99:')).toBe(true);

    const small = turnOf([{ kind: 'text', text: 'hi' }]);
    expect(fitTurn(small)).toBe(small);
  });

  it('fits an opened conversation from the newest back', () => {
    const step = (n: number) => ({ kind: 'tool', id: `s${n}`, result: 'x'.repeat(60 * 1024) });
    const turns = [
      turnOf([{ kind: 'text', text: 'a'.repeat(5000) }, step(1), step(2)]),
      turnOf([{ kind: 'text', text: 'b' }, step(3), step(4)]),
      turnOf([{ kind: 'text', text: 'newest' }, step(5)]),
    ];
    const fitted = fitOpenedTurns(turns);
    expect(jsonBytes(fitted)).toBeLessThanOrEqual(TURN_LIMIT_BYTES);
    expect(fitted).toHaveLength(3);
    expect(fitted[2]).toBe(turns[2]);
    expect(fitted[0].blocks[0].text).toBe(
      '2 steps not sent to the phone: open this conversation on the desk for them.',
    );
    expect(fitted[0].blocks[1].text).toBe(`${'a'.repeat(1000)}…`);
  });

  it('sends every turn: a reduced one without its cost, one that fits nothing without blocks', () => {
    const cost = [{ participant: 'claude', step: 'answer', text: '$0.10' }];
    const step = { kind: 'tool', id: 's1', result: 'r'.repeat(2000) };
    const turn = (t: string) => ({ ...turnOf([{ kind: 'text', text: t }, step]), cost });
    const turns = [turn('oldest'), turn('x'.repeat(3000)), turn('newest')];
    const fitted = fitOpenedTurns(turns, 1560);
    expect(fitted).toHaveLength(3);
    expect(fitted[2]).toMatchObject({ blocks: [{ text: 'newest' }, { result: null }], cost });
    expect(fitted[1].blocks.map((b) => b.text?.length)).toEqual([74, 1001]);
    expect(fitted[1].cost).toEqual([]);
    expect(fitted[0]).toMatchObject({ id: 't', blocks: [], cost: [] });
  });
});

describe('requests', () => {
  const context = (root: string | null = '/srv/proj'): RemoteContext => ({
    handles: new RemoteHandles(),
    version: '1.48.0',
    host: '',
    root: () => root,
    readFile: async (path) => {
      if (path.endsWith('secret.pem')) throw new Error('that file holds secrets');
      return { text: 'hello', bytes: 5, truncated: false };
    },
  });
  const ask = (ctx: RemoteContext, method: string, params: Record<string, unknown> = {}) =>
    runRemoteMethod(ctx, new RepeatMemo(), {
      device: 'p1',
      id: 1,
      method,
      params,
    } as RemoteRequest);

  it('answers desk.hello with the protocol, the open folder and the features', async () => {
    const ctx = context();
    const { result } = await ask(ctx, 'desk.hello');
    expect(result).toEqual({
      protocol: 1,
      app: 'Quorvane',
      version: '1.48.0',
      desk: 'Quorvane',
      features: FEATURES,
      project: { handle: 'p:0', path: '/srv/proj', name: 'proj' },
    });
    expect((await ask(context(null), 'desk.hello')).result).toMatchObject({ project: null });
  });

  it('reads only files it offered, and says which methods it does not know', async () => {
    const ctx = context();
    expect(await ask(ctx, 'file.read', { file: 'f:0' })).toEqual({
      error: 'that file is not one this desk offered',
    });
    const handle = ctx.handles.give('f', '/srv/proj/src/a.ts');
    expect((await ask(ctx, 'file.read', { file: handle })).result).toEqual({
      path: '/srv/proj/src/a.ts',
      rel: 'src/a.ts',
      name: 'a.ts',
      text: 'hello',
      bytes: 5,
      truncated: false,
    });
    const secret = ctx.handles.give('f', '/srv/proj/secret.pem');
    expect(await ask(ctx, 'file.read', { file: secret })).toEqual({
      error: 'that file holds secrets',
    });
    expect(await ask(ctx, 'agent.teleport')).toEqual({
      error: 'this desk does not know "agent.teleport"',
    });
  });
});
