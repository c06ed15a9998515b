import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../test/fakeBridge';
import { rereadTorn } from './answer';
import { captureProduced } from './capture';
import { readProgress } from './readings';
import { stuckReason, waitUntilReady } from './ready';
import { RelayTurn, type Drive } from './run';
import { sendMessage, typeMessage } from './send';
import { openThread } from './thread';
import { waitForUploads } from './uploads';

const drive = (): Drive & { lines: string[] } => {
  const lines: string[] = [];
  return {
    lines,
    cancelled: () => false,
    note: (l) => void lines.push(l),
    warn: (l) => void lines.push(`warn: ${l}`),
    state: (l, warning) => void lines.push(`${warning ? 'warn' : 'state'}: ${l}`),
  };
};

/** Runs `op` while fake time moves on, and answers how it settled. */
async function within<T>(ms: number, op: Promise<T>): Promise<{ value?: T; error?: string }> {
  const out: { value?: T; error?: string } = {};
  const done = op.then(
    (v) => void (out.value = v),
    (e: unknown) => void (out.error = e instanceof Error ? e.message : String(e)),
  );
  await vi.advanceTimersByTimeAsync(ms);
  await done;
  return out;
}

const count = (fake: { calls: { cmd: string }[] }, cmd: string) =>
  fake.calls.filter((c) => c.cmd === cmd).length;

const uploads = (o: Record<string, unknown>) =>
  JSON.stringify({
    input: 1,
    chips: 0,
    progress: 0,
    inflight: 0,
    uploadsInflight: 0,
    uploadsSeen: 0,
    uploadFailures: 0,
    netWrapped: true,
    sinceUploadStart: -1,
    sinceUploadEnd: -1,
    quietMs: 0,
    notices: 0,
    ready: 'ready',
    ...o,
  });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('waiting until Copilot is ready', () => {
  it('unsticks a page whose stop control stands still, once, then gives up at 5 minutes', async () => {
    const fake = installFakeBridge({
      copilot_ready: () => ({ ready: false, state: 'busy' }),
      copilot_progress: () => JSON.stringify({ answers: 2, composer: 0, reply: 40, stop: 1 }),
      copilot_unstick: () => JSON.stringify({ did: ['stopped'], ready: 'busy' }),
    });
    const d = drive();
    const r = await within(5 * 60_000 + 1000, waitUntilReady(d));
    expect(count(fake, 'copilot_unstick')).toBe(1);
    expect(d.lines).toContain(
      'warn: stuck — the stop control is up and nothing has moved; recovering',
    );
    expect(r.error).toBe(
      'Copilot was still answering when the wait ran out, and clearing the page did not free it.',
    );
  });

  it('leaves a page alone while its answer is still growing', async () => {
    let reply = 0;
    let polls = 0;
    const fake = installFakeBridge({
      copilot_ready: () => ({ ready: ++polls > 40, state: polls > 40 ? 'ready' : 'busy' }),
      copilot_progress: () =>
        JSON.stringify({ answers: 1, composer: 0, reply: (reply += 5), stop: 1 }),
    });
    const r = await within(30_000, waitUntilReady(drive()));
    expect(r.error).toBeUndefined();
    expect(count(fake, 'copilot_unstick')).toBe(0);
  });
});

describe('reading the progress sample', () => {
  it.each([
    [
      { answers: 1, composer: 0, reply: -1, stop: 1 },
      'the stop control is up and nothing has moved',
    ],
    [{ answers: 1, composer: 0, reply: -1, stop: 0 }, null],
    [
      { answers: 1, composer: 7, reply: 40, stop: 0 },
      '7 characters are left in the composer and nothing has moved',
    ],
    [{ error: 'no-bridge' }, null],
  ])('%j reads as stuck: %s', (sample, reason) => {
    expect(stuckReason(readProgress(JSON.stringify(sample)))).toBe(reason);
  });
});

describe('waiting for uploads', () => {
  it.each([
    ['network', { uploadsSeen: 3, sinceUploadEnd: 900 }, 'network', '2 upload requests completed'],
    ['chips', { chips: 2, netWrapped: false }, 'chips', '2 attachment chips'],
    [
      'assumed-quiet',
      { netWrapped: false, quietMs: 2000 },
      'assumed-quiet',
      'fetch/XHR could not be instrumented on this page, so nothing about the upload is observable',
    ],
  ])('gives the %s verdict', async (_name, state, verdict, detail) => {
    installFakeBridge({ copilot_uploads: () => uploads(state) });
    const r = await within(10_000, waitForUploads(drive(), 2, 1));
    expect(r.value).toMatchObject({ verdict, detail, confident: verdict !== 'assumed-quiet' });
  });

  it('waits for the quiet floor before assuming the upload went', async () => {
    installFakeBridge({ copilot_uploads: () => uploads({ netWrapped: false, quietMs: 5000 }) });
    const r = await within(10_000, waitForUploads(drive(), 4, 0));
    // min(1200 + 250 × 4, 8000) = 2200 ms, polled every 350 ms.
    expect(r.value?.ms).toBeGreaterThanOrEqual(2200);
    expect(r.value?.ms).toBeLessThan(2200 + 350);
  });

  it('dismisses a notice six times and not a seventh, then fails at 180 s', async () => {
    const fake = installFakeBridge({
      copilot_uploads: () => uploads({ notices: 1 }),
      copilot_dismiss_notice: () => 1,
    });
    const r = await within(181_000, waitForUploads(drive(), 1, 0));
    expect(count(fake, 'copilot_dismiss_notice')).toBe(6);
    expect(r.error).toBe(
      "Copilot's upload notice was still up after 180s (6 dismissed); the attachments never went.",
    );
  });

  it('names the outstanding requests when an upload never ends', async () => {
    installFakeBridge({ copilot_uploads: () => uploads({ uploadsInflight: 2 }) });
    const r = await within(181_000, waitForUploads(drive(), 1, 0));
    expect(r.error).toBe('The upload was still in flight after 180s (2 request(s) outstanding).');
  });
});

describe('typing and sending', () => {
  it('refuses to type over a composer that will not clear', async () => {
    const fake = installFakeBridge({
      copilot_composer_chars: () => 12,
      copilot_clear_composer: () => 'refused: 3 character(s) survived select-all + delete',
    });
    const r = await within(1000, typeMessage(drive(), 'hello'));
    expect(r.error).toBe(
      'Copilot’s composer already held 12 characters from an earlier turn and would not clear (refused: 3 character(s) survived select-all + delete). Sending now would merge two messages into one. Show Copilot and empty the box.',
    );
    expect(count(fake, 'copilot_type')).toBe(0);
  });

  it('presses again once Send is no longer disabled by an upload', async () => {
    let presses = 0;
    let chars = 5;
    const fake = installFakeBridge({
      copilot_submit: () => {
        presses += 1;
        if (presses === 1)
          throw "Copilot's send control is disabled -- the page is not ready to send yet";
        chars = 0;
        return { ok: true, result: '{}' };
      },
      copilot_composer_chars: () => chars,
      copilot_ready: () => ({ ready: true, state: 'ready' }),
      copilot_uploads: () => uploads({ chips: 1 }),
    });
    const d = drive();
    const r = await within(10_000, sendMessage(d, 'hello'));
    expect(r.error).toBeUndefined();
    expect(count(fake, 'copilot_submit')).toBe(2);
    expect(d.lines.some((l) => l.startsWith('Send stayed disabled for 3s'))).toBe(true);
  });

  it('clicks Send when Enter did not take, and says why nothing went', async () => {
    installFakeBridge({
      copilot_submit: () => ({ ok: true, result: '{}' }),
      copilot_submit_click: () => ({ ok: true, result: 'ok' }),
      copilot_composer_chars: () => 5,
      copilot_ready: () => ({ ready: true, state: 'ready' }),
      copilot_uploads: () => uploads({}),
      copilot_dismiss_notice: () => 0,
    });
    const r = await within(10_000, sendMessage(drive(), 'hello'));
    expect(r.error).toBe(
      'The message was typed, but Enter did nothing and neither did clicking Send (once). No notice was up and no upload was in flight, so the page is refusing for a reason it is not showing. Show Copilot to see the page.',
    );
  });

  it('unsticks a wedged answer, types again and sends', async () => {
    let presses = 0;
    let chars = 5;
    const fake = installFakeBridge({
      copilot_submit: () => {
        presses += 1;
        if (presses === 1)
          throw 'Copilot is still answering; it will not accept a new message until it finishes';
        chars = 0;
        return { ok: true, result: '{}' };
      },
      copilot_progress: () => JSON.stringify({ answers: 1, composer: 5, reply: 10, stop: 1 }),
      copilot_unstick: () => {
        chars = 0;
        return '{"did":["stopped","composer:ok"]}';
      },
      copilot_composer_chars: () => chars,
      copilot_type: () => {
        chars = 5;
        return { ok: true, result: 'ok' };
      },
      copilot_ready: () => ({ ready: true, state: 'ready' }),
    });
    const r = await within(10_000, sendMessage(drive(), 'hello'));
    expect(r.error).toBeUndefined();
    expect(count(fake, 'copilot_unstick')).toBe(1);
    expect(fake.calls.filter((c) => c.cmd === 'copilot_type').map((c) => c.args.text)).toEqual([
      'hello',
    ]);
  });
});

describe('reading again when torn', () => {
  it('takes a clean text once it reads the same twice', async () => {
    const reads = ['torn @@ anch', 'clean one', 'clean two', 'clean two'];
    installFakeBridge({
      copilot_settled: () => ({ settled: true, state: 'settled' }),
      copilot_response: () => JSON.stringify({ state: 'ok', text: reads.shift() ?? 'clean two' }),
    });
    const r = await within(
      30_000,
      rereadTorn(drive(), 'torn', (t) => t.startsWith('torn')),
    );
    expect(r.value).toEqual({ text: 'clean two', clean: true });
  });

  it('keeps the torn text when no read is clean within 120 s', async () => {
    installFakeBridge({
      copilot_settled: () => ({ settled: true, state: 'settled' }),
      copilot_response: () => JSON.stringify({ state: 'ok', text: 'torn again' }),
    });
    const r = await within(
      125_000,
      rereadTorn(drive(), 'torn', (t) => t.startsWith('torn')),
    );
    expect(r.value).toEqual({ text: 'torn', clean: false });
  });
});

describe('switching threads', () => {
  const ID = '0123abcd-0000-4000-8000-00000000beef';

  function pane(states: (elapsed: number) => string): ReturnType<typeof installFakeBridge> {
    const start = Date.now();
    return installFakeBridge({
      copilot_thread: () =>
        JSON.stringify({ id: 'ffffffff-0000-4000-8000-000000000000', answers: 3 }),
      copilot_state: () => ({ open: true, url: 'https://copilot.example/chat' }),
      copilot_thread_state: () => states(Date.now() - start),
    });
  }

  beforeEach(() => {
    localStorage.setItem(
      'qor.copilot.threads./w/app',
      JSON.stringify({ c1: { id: ID, title: 'x', at: 1 } }),
    );
  });

  it('goes to the remembered thread and waits through the old page within the 6 s grace', async () => {
    const fake = pane((t) => (t < 4000 ? 'wrong-thread:ffffffff' : t < 5000 ? 'loading' : 'ready'));
    const r = await within(10_000, openThread(drive(), '/w/app', 'c1'));
    expect(r.value).toEqual({ fresh: false, id: ID });
    expect(fake.calls.find((c) => c.cmd === 'copilot_navigate')?.args.url).toBe(
      `https://copilot.example/chat/conversation/${ID}`,
    );
  });

  it('fails on the wrong thread once the grace is over', async () => {
    pane(() => 'wrong-thread:ffffffff');
    const r = await within(10_000, openThread(drive(), '/w/app', 'c1'));
    expect(r.error).toBe(
      'the Copilot pane did not reach the expected thread (wrong-thread:ffffffff)',
    );
  });

  it('refuses to send into a thread still loading after 30 s', async () => {
    pane(() => 'loading');
    const r = await within(31_000, openThread(drive(), '/w/app', 'c1'));
    expect(r.error).toMatch(/^the Copilot thread was still loading after 30s — refusing to send/);
  });

  it('starts a new chat when the pane could not say which thread it shows', async () => {
    const fake = installFakeBridge({
      copilot_thread: () => JSON.stringify({ id: '', error: 'TypeError: x is null' }),
      copilot_state: () => ({ open: true, url: 'https://copilot.example/chat/conversation/x' }),
      copilot_thread_state: () => 'ready',
    });
    const r = await within(1000, openThread(drive(), '/w/app', 'c2'));
    expect(r.value).toEqual({ fresh: true, id: null });
    expect(fake.calls.find((c) => c.cmd === 'copilot_navigate')?.args.url).toBe(
      'https://copilot.example/chat',
    );
  });

  it('starts a new chat for a conversation without a thread', async () => {
    const fake = pane(() => 'ready');
    const r = await within(1000, openThread(drive(), '/w/app', 'c2'));
    expect(r.value).toEqual({ fresh: true, id: null });
    expect(fake.calls.find((c) => c.cmd === 'copilot_navigate')?.args.url).toBe(
      'https://copilot.example/chat',
    );
  });
});

describe('steps and incidents', () => {
  it('files one incident per turn id, with the step and its error', async () => {
    const fake = installFakeBridge({ copilot_capture_incident: () => '/tmp/incident' });
    const updates: Record<string, unknown>[] = [];
    const turn = (turnId: string) =>
      new RelayTurn({
        turnId,
        sessionId: 's',
        agentId: 'copilot',
        promptChars: 5,
        sink: (u) => void updates.push(u),
        cancelled: () => false,
      });
    const fail = () => Promise.reject(new Error('no composer'));
    const a = turn('tA');
    await expect(a.step('m1-type', 'Type the message into Copilot', fail)).rejects.toThrow();
    await expect(a.step('m2-type', 'Type the message into Copilot', fail)).rejects.toThrow();
    await expect(turn('tB').step('ready', 'Wait', fail)).rejects.toThrow();
    const incidents = fake.calls.filter((c) => c.cmd === 'copilot_capture_incident');
    expect(incidents.map((c) => c.args.label)).toEqual(['tA-m1-type', 'tB-ready']);
    expect(String(incidents[0].args.note).split('\n')).toEqual([
      'step:     tA-m1-type',
      'title:    Type the message into Copilot',
      'duration: 0 ms',
      '',
      'error:',
      'no composer',
      '',
      'A step that failed in under a second failed a GATE; one that failed at its',
      'budget TIMED OUT. Those have opposite causes.',
    ]);
    expect(a.record.steps.map((s) => s.verdict)).toEqual(['fail', 'fail']);
    expect(updates).toContainEqual(
      expect.objectContaining({
        type: 'tool_call_update',
        id: 'tA-m1-type',
        status: 'error',
        error: 'no composer',
      }),
    );
  });
});

describe('a step that recovers', () => {
  it('shows the stuck state in its title and ends warned', async () => {
    let unstuck = false;
    installFakeBridge({
      copilot_ready: () => (unstuck ? { ready: true } : { ready: false, state: 'busy' }),
      copilot_progress: () => JSON.stringify({ answers: 2, composer: 0, reply: 40, stop: 1 }),
      copilot_unstick: () => {
        unstuck = true;
        return JSON.stringify({ did: ['stopped'], ready: 'ready' });
      },
    });
    const titles: unknown[] = [];
    const turn = new RelayTurn({
      turnId: 't1',
      sessionId: 's',
      agentId: 'copilot',
      promptChars: 5,
      sink: (u) => void (u.type === 'tool_call' && titles.push(u.title)),
      cancelled: () => false,
    });
    const label = 'Wait for Copilot to be ready';
    await within(
      60_000,
      turn.step('ready', label, (d) => waitUntilReady(d)),
    );
    expect(titles).toContain(
      `${label} — stuck — the stop control is up and nothing has moved; recovering`,
    );
    expect(titles[titles.length - 1]).toBe(label);
    expect(turn.record.steps.map((s) => s.verdict)).toEqual(['warn']);
  });
});

describe('capturing produced files', () => {
  it.each([
    [
      { armed: true, first: true },
      "armed for the first time this session — anything downloaded before now went to the browser's own folder",
    ],
    [{ armed: true, first: false }, 'already armed'],
    [
      { armed: false, first: true, note: 'Browser.setDownloadBehavior: not allowed' },
      'warn: downloads are not captured: Browser.setDownloadBehavior: not allowed',
    ],
  ])('notes how the downloads were armed: %j', async (answer, line) => {
    installFakeBridge({
      copilot_capture_arm: () => answer,
      copilot_downloads: () => [],
      copilot_answer_images: () => JSON.stringify({ items: [] }),
    });
    const d = drive();
    await captureProduced(d, 'c1');
    expect(d.lines).toEqual([line]);
  });
});
