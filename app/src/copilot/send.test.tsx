import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type CommandHandler } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { gatherSend, type GatherTab } from './gather';
import { useCopilotStore } from './copilotStore';
import { NO_COMPOSER, refusedFile } from './send';
import CopilotColumn from './CopilotColumn';

const ROOT = '/w/Shop';
const tab = (rel: string): GatherTab => ({ path: `${ROOT}/${rel}`, dirty: false });
const context = (...rels: string[]) =>
  gatherSend({
    root: ROOT,
    tabs: rels.map(tab),
    activePath: `${ROOT}/${rels[0]}`,
    selection: null,
    text: (path) => `body of ${path.slice(ROOT.length + 1)}\n`,
    isScratch: () => false,
    types: { entries: ['.md'], fromPage: true },
  });

let clipboard: string[];

function pane(handlers: Record<string, CommandHandler>) {
  let chips = 0;
  return installFakeBridge({
    copilot_signed_in: () => 'yes',
    copilot_ready: () => ({ ready: true, state: 'ready' }),
    // A quiet page: nothing in flight for two seconds.
    copilot_uploads: () =>
      JSON.stringify({
        chips,
        progress: 0,
        uploadsInflight: 0,
        inflight: 0,
        notices: 0,
        quietMs: 2000,
      }),
    copilot_attach: (args) => {
      chips = (args.paths as string[]).length;
      return { ok: true, result: '{}' };
    },
    copilot_type: () => ({ ok: true, result: 'typed' }),
    copilot_submit: () => ({ ok: true, result: '{}' }),
    ...handlers,
  });
}

const typed = (bridge: ReturnType<typeof pane>) =>
  bridge.calls.find((c) => c.cmd === 'copilot_type')?.args.text as string | undefined;

async function sendAndSettle(ctx: ReturnType<typeof context>) {
  await act(async () => {
    const done = useCopilotStore.getState().send(ctx);
    await vi.advanceTimersByTimeAsync(10_000);
    await done;
  });
}

beforeEach(() => {
  resetStores();
  vi.useFakeTimers();
  clipboard = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: async (t: string) => void clipboard.push(t) },
  });
  useCopilotStore.setState({ native: true, open: true, signedIn: 'yes' });
});

afterEach(() => vi.useRealTimers());

describe('sending to Copilot', () => {
  it('attaches, waits for the upload, types and presses Enter', async () => {
    const bridge = pane({});
    const ctx = context('notes.md', 'a.ts');
    await sendAndSettle(ctx);
    expect(bridge.names()).toEqual([
      'copilot_ready',
      'copilot_uploads',
      'copilot_attach',
      'copilot_uploads',
      'copilot_type',
      'copilot_submit',
    ]);
    expect(bridge.calls[2].args).toEqual({ paths: ['/w/Shop/notes.md'] });
    expect(typed(bridge)).toBe(ctx.message);
    expect(useCopilotStore.getState().notice).toEqual({
      kind: 'ok',
      text: 'Sent to Copilot.',
      copied: null,
    });
    expect(useCopilotStore.getState().cdpAvailable).toBe(true);
  });

  it('withholds a file the desktop refuses for where it lies, never sending it as text', async () => {
    const bridge = pane({
      copilot_attach: (args) => {
        const paths = args.paths as string[];
        if (paths.includes('/w/Shop/link.md'))
          throw 'refusing to send a file from outside the workspace to a third party: /w/Shop/link.md';
        return { ok: true, result: '{}' };
      },
    });
    await sendAndSettle(context('notes.md', 'link.md'));
    const attaches = bridge.calls
      .filter((c) => c.cmd === 'copilot_attach')
      .map((c) => c.args.paths);
    expect(attaches).toEqual([['/w/Shop/notes.md', '/w/Shop/link.md'], ['/w/Shop/notes.md']]);
    expect(typed(bridge)).not.toContain('link.md');
    expect(useCopilotStore.getState().notice?.text).toMatch(
      /^Sent to Copilot\. Withheld: link\.md \(withheld — it lies outside the workspace, or a link leads out of it\)\./,
    );

    // The only file refused as secret-bearing: nothing is typed at all.
    const lone = pane({
      copilot_attach: () => {
        throw 'refusing to send a secret-bearing file to a third party: /w/Shop/link.md';
      },
    });
    await sendAndSettle(context('link.md'));
    expect(lone.names()).not.toContain('copilot_type');
    expect(useCopilotStore.getState().notice?.text).toBe(
      'Nothing to send — every file was withheld.',
    );
  });

  it('puts the files in the message when the page does not take the upload', async () => {
    const bridge = pane({ copilot_attach: () => ({ ok: false, result: 'no file input' }) });
    await sendAndSettle(context('notes.md'));
    expect(typed(bridge)).toContain('notes.md (sent as text)\n```md\nbody of notes.md\n```');
    expect(useCopilotStore.getState().notice?.text).toBe(
      'Sent to Copilot. The files went as text: the page did not take them (no file input).',
    );
  });

  it('waits while Copilot answers, says so in the column, and Stop cancels the wait', async () => {
    const bridge = pane({ copilot_ready: () => ({ ready: false, state: 'busy' }) });
    render(<CopilotColumn />);
    let done!: Promise<void>;
    await act(async () => {
      done = useCopilotStore.getState().send(context('notes.md'));
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(
      screen.getByText('Copilot is still answering. Waiting for it to finish before sending…'),
    ).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Waiting…' })).toBeTruthy();
    await act(async () => {
      screen.getByRole('button', { name: 'Stop' }).click();
      await vi.advanceTimersByTimeAsync(500);
      await done;
    });
    expect(bridge.names()).not.toContain('copilot_attach');
    expect(useCopilotStore.getState()).toMatchObject({ sending: false, waiting: false });
  });

  it('falls back to the page insert and reports its verdict, copying the text on failure', async () => {
    const bridge = pane({ copilot_type: () => ({ ok: false, result: 'no-composer' }) });
    const ctx = context('a.ts');
    await sendAndSettle(ctx);
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'copilot_insert', args: { text: ctx.message } });
    await act(async () => {
      useCopilotStore.getState().applyInsertResult('"no-composer"');
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(useCopilotStore.getState().notice).toEqual({
      kind: 'error',
      text: NO_COMPOSER,
      copied: true,
    });
    expect(clipboard).toEqual([ctx.message]);
    render(<CopilotColumn />);
    expect(
      screen.getByText(/The text is on your clipboard — paste it into Copilot yourself\./),
    ).toBeTruthy();
  });

  it('a refused Enter leaves the message in the box and says so', async () => {
    pane({ copilot_submit: () => ({ ok: false, result: 'the send control was disabled' }) });
    await sendAndSettle(context('a.ts'));
    expect(useCopilotStore.getState().notice).toEqual({
      kind: 'error',
      text: 'The message is in Copilot’s box but was not sent (the send control was disabled). Press Enter there to send it.',
      copied: null,
    });
  });

  it.each([
    ['refusing to send a secret-bearing file to a third party: /a/b', '/a/b'],
    ['src/x.md is withheld as a secret', 'src/x.md'],
    ['../x is not a path inside the workspace', '../x'],
    ['the Copilot pane is not open', null],
    ['no file input on the page after waiting 8000ms', null],
  ])('reads %s as a refusal of %s', (error, path) => {
    expect(refusedFile(error)?.path ?? null).toBe(path);
  });
});
