import { render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { resetStores } from '../test/stores';
import { PUBLISHED_TYPES, parseAccept, accepts } from './acceptedTypes';
import {
  gatherSend,
  nothingToSend,
  recompose,
  withheld,
  type GatherInput,
  type GatherTab,
} from './gather';
import { SendPreview, overLimitText } from './SendPreview';
import { useCopilotStore } from './copilotStore';

const ROOT = '/w/Shop';
const pageTypes = { entries: ['.md', '.txt', '.tsx', '.json'], fromPage: true };

function input(tabs: GatherTab[], fields: Partial<GatherInput> = {}): GatherInput {
  return {
    root: ROOT,
    tabs,
    activePath: tabs[0]?.path ?? null,
    selection: null,
    text: (path) => `text of ${path.slice(ROOT.length + 1)}\n`,
    isScratch: (path) => path.startsWith('scratch:'),
    types: pageTypes,
    ...fields,
  };
}

const tab = (rel: string, dirty = false): GatherTab => ({ path: `${ROOT}/${rel}`, dirty });

beforeEach(() => resetStores());

describe('gathering what goes to Copilot', () => {
  it('sends only the selection of a non-secret file, in a fence, with its lines', () => {
    const text = 'one\ntwo ``` three\nfour\n';
    const ctx = gatherSend(
      input([tab('src/app.tsx'), tab('notes.md')], {
        text: () => text,
        selection: { path: `${ROOT}/src/app.tsx`, from: 4, to: 18, startLine: 2, endLine: 3 },
      }),
    );
    expect(ctx.attachments).toEqual([]);
    expect(ctx.message).toBe(
      'Workspace: Shop\n\nSelection from src/app.tsx (lines 2–3)\n````tsx\ntwo ``` three\n````',
    );
    expect(ctx.items.map((i) => i.mark)).toEqual(['selection']);

    // A selection in a secret-looking file is not a narrowing: the file is held back instead.
    const secret = gatherSend(
      input([tab('.env.local')], {
        selection: { path: `${ROOT}/.env.local`, from: 0, to: 3, startLine: 1, endLine: 1 },
      }),
    );
    expect(secret.selection).toBeNull();
    expect(nothingToSend(secret)).toBe(
      'Nothing to send — everything open was held back: .env.local (looks like it carries a secret)',
    );
  });

  it('puts the active file first, the unsaved buffer as text, and holds back what must not go', () => {
    const ctx = gatherSend(
      input(
        [
          tab('notes.md'),
          tab('src/app.ts', true),
          { path: 'scratch:1', dirty: true, scratch: true },
          tab('config/credentials.json'),
          tab('src/view.tsx'),
          { path: '/elsewhere/todo.md', dirty: false },
          tab('lib/util.ts'),
        ],
        { activePath: `${ROOT}/src/view.tsx` },
      ),
    );
    expect(ctx.attachments.map((a) => a.rel)).toEqual(['src/view.tsx', 'notes.md']);
    expect(ctx.texts.map((t) => [t.rel, t.note])).toEqual([
      ['lib/util.ts', 'sent as text — Copilot does not take .ts files as uploads'],
    ]);
    expect(ctx.byType).toBe(true);
    expect(ctx.heldBack).toEqual([
      { path: 'src/app.ts', reason: 'unsaved — the copy on disk is not what you see' },
      { path: 'config/credentials.json', reason: 'looks like it carries a secret' },
      { path: '/elsewhere/todo.md', reason: 'outside the open folder — only its files go' },
    ]);
    expect(ctx.message).toBe(
      [
        'Workspace: Shop',
        'Open files (the first is the one in front):\n- src/view.tsx\n- notes.md\n- lib/util.ts',
        'Attached files:\n- src/view.tsx\n- notes.md',
        'lib/util.ts (sent as text — Copilot does not take .ts files as uploads)\n```ts\ntext of lib/util.ts\n```',
      ].join('\n\n'),
    );
    expect(ctx.message).not.toContain('scratch');

    const active = gatherSend(input([tab('src/app.ts', true)]));
    expect(active.texts[0].note).toBe('unsaved — this is the buffer, not the copy on disk');
  });

  it('attaches at most 20 files and names the rest', () => {
    const tabs = Array.from({ length: 23 }, (_, i) => tab(`docs/page${i}.md`));
    const ctx = gatherSend(input(tabs));
    expect(ctx.attachments).toHaveLength(20);
    expect(ctx.overLimit).toBe(3);
    expect(ctx.heldBack.at(-1)).toEqual({
      path: 'docs/page22.md',
      reason: 'over the 20-file limit',
    });
    expect(overLimitText(3)).toBe(
      'Copilot takes 20 files per message. 3 more are open and are named above rather than quietly dropped — close a few tabs, or send them in a second message.',
    );
    expect(overLimitText(1)).toContain('1 more is open and is named above');
  });

  it('says when there is nothing to send', () => {
    expect(nothingToSend(gatherSend(input([])))).toBe(
      'Nothing to send — open a file, or select some text.',
    );
    const held = gatherSend(
      input(
        [tab('a.md', true), tab('b.md', true), tab('id_rsa'), tab('c.md', true), tab('x.pem')],
        {
          activePath: null,
        },
      ),
    );
    expect(nothingToSend(held)).toBe(
      'Nothing to send — everything open was held back: a.md (unsaved — the copy on disk is not what you see); b.md (unsaved — the copy on disk is not what you see); id_rsa (looks like it carries a secret)',
    );
  });

  it('a withheld upload leaves the message and the lists; the fallback inlines the rest', () => {
    const ctx = gatherSend(input([tab('a.md'), tab('b.md')]));
    const less = withheld(ctx, `${ROOT}/b.md`, 'withheld — it lies outside the workspace');
    expect(less.message).not.toContain('b.md');
    expect(less.heldBack).toEqual([
      { path: 'b.md', reason: 'withheld — it lies outside the workspace' },
    ]);
    const inline = recompose(less, true);
    expect(inline.attachments).toEqual([]);
    expect(inline.message).toBe(
      'Workspace: Shop\n\nOpen files (the first is the one in front):\n- a.md\n\na.md (sent as text)\n```md\ntext of a.md\n```',
    );
  });

  it.each([
    ['.md,.PNG', 'notes.md', true],
    ['.md,.png', 'shot.png', true],
    ['.md', 'app.ts', false],
    ['*/*', 'Makefile', true],
    ['.txt', 'README', false],
  ])('accept %s takes %s: %s', (attr, name, want) => {
    expect(accepts({ entries: parseAccept(attr)!, fromPage: true }, name)).toBe(want);
  });

  it('falls back to the published list when the attribute cannot be read', () => {
    expect(['no-input', '', '"no-bridge"', 42].map(parseAccept)).toEqual([null, null, null, null]);
    const published = { entries: PUBLISHED_TYPES, fromPage: false };
    expect(accepts(published, 'a.tsx')).toBe(true);
    expect(accepts(published, 'a.ts')).toBe(false);
  });
});

describe('the preview', () => {
  it('shows exactly what leaves, what is held back and why, with Send focused', () => {
    const ctx = gatherSend(
      input([tab('notes.md'), tab('lib/util.ts'), tab('.env'), tab('b.md', true)]),
    );
    useCopilotStore.setState({ preview: ctx, native: false });
    render(<SendPreview />);
    expect(useCopilotStore.getState().overlays).toContain('copilot-preview');
    const dialog = screen.getByRole('dialog', { name: 'Send to Copilot' });
    const text = dialog.textContent ?? '';
    for (const expected of [
      'This leaves your machine for Microsoft 365 Copilot and is sent as a message. Nothing sent can be un-sent. If Copilot is still answering, it waits for it to finish first.',
      'Attaching 1 file, 17 bytes',
      'upload notes.md · 17 bytes',
      'Uploaded through the page’s own file input, the way the file picker would. Where that is not available they are sent as text instead — the same bytes leave either way.',
      'Message text, ',
      'text lib/util.ts — sent as text — Copilot does not take .ts files as uploads',
      "Copilot does not accept every file type as an upload. Those files are sent as text in the message instead of failing on the far side — note that .tsx is on Microsoft's list and plain .ts is not.",
      '.env — looks like it carries a secret',
      'b.md — unsaved — the copy on disk is not what you see',
      'Files that look like they carry a secret are held back by the same filter the agent sandbox applies. It is a name match, not a scan — it will not catch a credential pasted into an ordinary file.',
      'The Copilot pane is still loading. The send waits for it, and gives up with a reason rather than going quiet if it never becomes ready.',
      'Show the exact message text',
      "Don't ask again",
      ' in total',
    ])
      expect(text).toContain(expected);
    expect(dialog.querySelector('pre')?.textContent).toBe(ctx.message);
    expect(document.activeElement?.textContent).toBe('Send');
  });

  it('without the DevTools layer shows the files as the text they will travel as', () => {
    const ctx = gatherSend(input([tab('notes.md')]));
    useCopilotStore.setState({ preview: ctx, native: true, cdpAvailable: false });
    render(<SendPreview />);
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain(
      'The DevTools Protocol is not available here, so these will be sent as text rather than uploaded. The same bytes leave either way.',
    );
    expect(dialog.querySelector('pre')?.textContent).toContain('notes.md (sent as text)\n```md');
  });

  it('for a selection says only those lines go', () => {
    const ctx = gatherSend(
      input([tab('a.md')], {
        selection: { path: `${ROOT}/a.md`, from: 0, to: 4, startLine: 1, endLine: 1 },
      }),
    );
    useCopilotStore.setState({ preview: ctx });
    render(<SendPreview />);
    const text = screen.getByRole('dialog').textContent ?? '';
    expect(text).toContain('Sending, ');
    expect(text).toContain(
      'Only the selected lines 1–1 go. A selection is a deliberate narrowing, so nothing is attached around it.',
    );
  });
});
