import { describe, expect, it } from 'vitest';
import { testConversation } from '../testing';
import type { Conversation, PendingEdit } from '../types';
import {
  cardStatus,
  groupConversations,
  longAge,
  shortAge,
  showsError,
  stageShown,
} from './groups';
import { copilotDecision, startView } from './blockers';
import { readSignedIn } from './readiness';

const edit: PendingEdit = { requestId: 1, path: 'a', oldText: '', newText: 'x', reason: '' };
const userTurn = { id: 'u', role: 'user' as const, blocks: [], at: 5 };
const c = (id: string, over: Partial<Conversation>) =>
  testConversation({ id, createdAt: 0, ...over });

describe('conversation groups', () => {
  it('puts an open approval before every waiting one, the longest-waiting first, and parked last', () => {
    const list = [
      c('parked-needy', { parked: true, pendingEdits: [edit] }),
      c('waiting-late', { turns: [userTurn], idleSince: 300 }),
      c('waiting-early', { turns: [userTurn], idleSince: 100 }),
      c('needs', { turns: [userTurn], idleSince: 500, pendingEdits: [edit] }),
      c('working', { status: 'busy' }),
      c('fresh', {}),
      c('resting', { status: 'dormant' }),
    ];
    expect(groupConversations(list).map((g) => [g.group, g.items.map((x) => x.id)])).toEqual([
      ['needs', ['needs']],
      ['waiting', ['waiting-early', 'waiting-late']],
      ['working', ['working']],
      ['new', ['fresh']],
      ['resting', ['resting']],
      ['parked', ['parked-needy']],
    ]);
  });

  const running = (title: string) => ({
    id: 'a',
    role: 'agent' as const,
    at: 0,
    blocks: [{ kind: 'tool' as const, tool: { id: 's', title, kind: 'read', status: 'running' } }],
  });
  it.each([
    [{ pendingEdits: [edit] }, 'needs you'],
    [{ status: 'busy', turns: [running('Read a.ts')] }, 'Read a.ts'],
    [{ status: 'busy', turns: [{ id: 'a', role: 'agent', at: 0, blocks: [] }] }, 'thinking…'],
    [
      {
        status: 'busy',
        turns: [{ id: 'a', role: 'agent', at: 0, blocks: [{ kind: 'text', text: 'x' }] }],
      },
      'writing…',
    ],
    [
      {
        status: 'busy',
        turns: [{ id: 'a', role: 'agent', at: 0, blocks: [{ kind: 'notice', text: 'x' }] }],
      },
      'working…',
    ],
    [{ status: 'starting' }, 'starting…'],
    [{ status: 'dormant', note: 'Asleep to save memory.' }, 'asleep — send to wake'],
    [{ status: 'dormant', note: 'Restored.' }, 'paused — send to resume'],
    [{ status: 'failed', error: 'it broke' }, 'it broke'],
    [{ status: 'exited' }, 'stopped'],
    [{ turns: [userTurn] }, 'waiting on you'],
    [{}, 'ready'],
  ] as [Partial<Conversation>, string][])('card status %#: %s', (over, text) => {
    expect(cardStatus(c('x', over))).toBe(text);
  });

  it.each([
    [30e3, 'just now', 'moments ago'],
    [61e3, '1 min ago', '1 minute ago'],
    [150e3, '2 min ago', '3 minutes ago'],
    [3 * 3600e3, '3 h ago', '3 hours ago'],
    [86400e3, '1 d ago', '1 day ago'],
  ])('%i ms ago reads %s and %s', (ms, short, long) => {
    expect([shortAge(0, ms), longAge(0, ms)]).toEqual([short, long]);
  });

  it('shows the stage for what is on it, else the pin, else activity when automatic', () => {
    const busy = c('b', { status: 'busy' });
    expect(stageShown({ onStage: true, conversation: null, pinned: false, auto: false })).toBe(
      true,
    );
    expect(stageShown({ onStage: false, conversation: busy, pinned: false, auto: true })).toBe(
      false,
    );
    expect(stageShown({ onStage: false, conversation: busy, pinned: null, auto: true })).toBe(true);
    expect(stageShown({ onStage: false, conversation: busy, pinned: null, auto: false })).toBe(
      false,
    );
  });

  it('does not show an error a second time when it repeats the last failed step', () => {
    const failed = {
      id: 'a',
      role: 'agent' as const,
      at: 0,
      blocks: [
        {
          kind: 'tool' as const,
          tool: { id: 's', title: 't', kind: 'read', status: 'error', error: 'disk full' },
        },
      ],
    };
    expect(showsError(c('x', { error: 'tool failed: disk full', turns: [failed] }))).toBe(false);
    expect(showsError(c('x', { error: 'the agent exited', turns: [failed] }))).toBe(true);
  });
});

describe('starting an agent', () => {
  const entry = (id: string, available = true) => ({
    id,
    name: id,
    available,
    description: `${id} is missing`,
  });
  const keys = { anthropic: '', osprine: '' };
  const view = (id: string, over: Partial<Parameters<typeof startView>[0]> = {}) =>
    startView({
      entry: entry(id),
      keys,
      signedIn: 'no',
      paneLoading: false,
      stop: 2,
      prompt: 'go',
      ...over,
    });

  it.each([
    ['claude-cli', {}, null, null],
    ['claude-api', {}, 'Needs your own Anthropic API key — billed per token.', null],
    ['claude-api', { keys: { anthropic: 'k', osprine: '' } }, null, null],
    [
      'osprine',
      {},
      'Needs your Osprine API key (a key that begins "osp_"). It acts as your Osprine user.',
      null,
    ],
    [
      'copilot',
      {},
      'Not signed in to Microsoft 365 Copilot. Open the Copilot pane and sign in — the pane keeps its own profile, so it is a one-time act.',
      null,
    ],
    [
      'copilot',
      { signedIn: 'unknown' },
      null,
      'Copilot is still loading. You can start now: the first turn waits for it to finish.',
    ],
    ['copilot', { signedIn: 'yes' }, null, null],
    [
      'tolvar',
      { stop: 3 },
      null,
      'Copilot is not signed in. At this stop it is only used for images, documents, the web and bulk; those turns will say so until you sign in.',
    ],
    ['tolvar', { stop: 2, prompt: '/claude fix it' }, null, null],
    [
      'tolvar',
      { stop: 2 },
      'Not signed in to Microsoft 365 Copilot. Open the Copilot pane and sign in — the pane keeps its own profile, so it is a one-time act.',
      null,
    ],
  ] as const)('%s %j', (id, over, blocker, note) => {
    const v = view(id, over as Partial<Parameters<typeof startView>[0]>);
    expect([v.blocker?.reason ?? null, v.note]).toEqual([blocker, note]);
  });

  it('blocks an unavailable agent with its description', () => {
    const v = startView({
      entry: entry('x', false),
      keys,
      signedIn: 'yes',
      paneLoading: false,
      stop: 2,
      prompt: 'go',
    });
    expect(v.blocker?.reason).toBe('x is missing');
  });

  it('waits while the pane is loading and reads a failed sign-in check as unknown', () => {
    expect(
      copilotDecision({
        agentId: 'copilot',
        prompt: '',
        stop: 2,
        signedIn: 'unknown',
        paneLoading: true,
      }),
    ).toBe('wait');
    expect([
      readSignedIn('"yes"'),
      readSignedIn('no'),
      readSignedIn('error: gone'),
      readSignedIn(null),
    ]).toEqual(['yes', 'no', 'unknown', 'unknown']);
  });
});
