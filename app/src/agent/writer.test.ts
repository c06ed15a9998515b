import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { testConversation } from './testing';
import { ConversationWriter } from './writer';
import {
  closedListChanged,
  flushWriters,
  resetPersistenceForTests,
  seedWriters,
} from './persistence';
import { installFakeBridge, flush } from '../test/fakeBridge';
import type { Conversation, StoredConversation } from './types';

const conv = (id: string, over: Partial<Conversation> = {}): Conversation =>
  testConversation({ id, ...over });

interface Write {
  at: number;
  root: string;
  order: string[];
  changed: string[];
}

function recordingWriter(quiet = 800, maxWait = 5000) {
  const writes: Write[] = [];
  const logs: string[] = [];
  let gate: Promise<void> | null = null;
  let failNext = false;
  const writer = new ConversationWriter({
    quiet,
    maxWait,
    label: 'conversations',
    write: async (root, order, changed: StoredConversation[]) => {
      writes.push({ at: Date.now(), root, order, changed: changed.map((c) => c.id) });
      if (gate) await gate;
      if (failNext) {
        failNext = false;
        throw new Error('disk full');
      }
    },
    log: (m) => logs.push(m),
  });
  return {
    writer,
    writes,
    logs,
    hold() {
      let release!: () => void;
      gate = new Promise((r) => (release = r));
      return () => {
        gate = null;
        release();
      };
    },
    failOnce: () => (failNext = true),
  };
}

describe('the conversation writer', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  it('writes ten rapid changes once, within the maximum wait of the first', async () => {
    const { writer, writes } = recordingWriter();
    const a = conv('a');
    writer.seed('/w', [a]);
    for (let i = 0; i < 10; i++) {
      writer.changed('/w', [{ ...a, draft: String(i) }]);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(800);
    expect(writes).toEqual([{ at: 1700, root: '/w', order: ['a'], changed: ['a'] }]);
  });

  it('a stream of changes is still written when the maximum wait runs out', async () => {
    const { writer, writes } = recordingWriter();
    const a = conv('a');
    for (let i = 0; i < 80; i++) {
      writer.changed('/w', [{ ...a, draft: String(i) }]);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(writes.map((w) => w.at)).toEqual([5000]);
  });

  it('a change during a running write is written right after it', async () => {
    const { writer, writes, hold } = recordingWriter();
    const a = conv('a');
    const release = hold();
    writer.changed('/w', [a]);
    await vi.advanceTimersByTimeAsync(800);
    expect(writes).toHaveLength(1);
    const b = { ...a, draft: 'later' };
    writer.changed('/w', [b]);
    const second = writer.flush();
    await vi.advanceTimersByTimeAsync(10);
    expect(writes).toHaveLength(1);
    release();
    await second;
    expect(writes).toHaveLength(2);
    expect(writes[1].changed).toEqual(['a']);
  });

  it('sends only changed records, the order alone after a reorder, and nothing when all is the same', async () => {
    const { writer, writes } = recordingWriter();
    const [a, b, c] = [conv('a'), conv('b'), conv('c')];
    writer.seed('/w', [a, b, c]);

    writer.changed('/w', [a, b, c]);
    await writer.flush();
    expect(writes).toEqual([]);

    writer.changed('/w', [c, a, b]);
    await writer.flush();
    writer.changed('/w', [c, { ...a, title: 'new' }, b]);
    await writer.flush();
    writer.changed('/w', [c, b]);
    await writer.flush();
    expect(writes.map(({ order, changed }) => ({ order, changed }))).toEqual([
      { order: ['c', 'a', 'b'], changed: [] },
      { order: ['c', 'a', 'b'], changed: ['a'] },
      { order: ['c', 'b'], changed: [] },
    ]);
  });

  it('always sends a conversation that is busy or starting', async () => {
    const { writer, writes } = recordingWriter();
    const a = conv('a', { status: 'busy' });
    const b = conv('b');
    writer.seed('/w', [a, b]);
    writer.changed('/w', [a, b]);
    await writer.flush();
    expect(writes[0].changed).toEqual(['a']);
  });

  it('a failed write is logged and sent again with the next change', async () => {
    const { writer, writes, logs, failOnce } = recordingWriter();
    const a = conv('a');
    failOnce();
    writer.changed('/w', [a]);
    await writer.flush();
    expect(logs).toEqual(['could not save conversations: disk full']);
    writer.changed('/w', [a]);
    await writer.flush();
    expect(writes.map((w) => w.changed)).toEqual([['a'], ['a']]);
  });

  it('the closed-list timings write at once', async () => {
    const { writer, writes } = recordingWriter(0, 0);
    writer.changed('/w#closed', [conv('a')]);
    await vi.advanceTimersByTimeAsync(0);
    expect(writes).toHaveLength(1);
  });
});

describe('moving a conversation between the open and closed lists', () => {
  beforeEach(() => resetPersistenceForTests());

  async function movedOrder(gained: 'open' | 'closed') {
    const release: (() => void)[] = [];
    const fake = installFakeBridge({
      agent_sessions_patch: () => new Promise<null>((r) => release.push(() => r(null))),
    });
    const a = conv('a');
    const b = conv('b');
    if (gained === 'closed') seedWriters('/w', [a, b], []);
    else seedWriters('/w', [a], [{ ...b, closedAt: 1 }]);
    const open = gained === 'closed' ? [a] : [a, { ...b, closedAt: null }];
    const closed = gained === 'closed' ? [{ ...b, closedAt: 1 }] : [];
    closedListChanged('/w', open, closed, gained);
    await flush(10);
    // Only the first write has started; the other waits for it to finish.
    const first = fake.calls.map((c) => c.args.root);
    release.shift()?.();
    await flush(10);
    release.shift()?.();
    await flushWriters();
    return { first, all: fake.calls.map((c) => c.args.root) };
  }

  it('a closed conversation is written to the closed list before it leaves the open one', async () => {
    const { first, all } = await movedOrder('closed');
    expect(first).toEqual(['/w#closed']);
    expect(all).toEqual(['/w#closed', '/w']);
  });

  it('a reopened conversation is written to the open list first', async () => {
    const { first, all } = await movedOrder('open');
    expect(first).toEqual(['/w']);
    expect(all).toEqual(['/w', '/w#closed']);
  });
});
