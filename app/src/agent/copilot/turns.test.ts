import { beforeEach, describe, expect, it } from 'vitest';
import { useCopilotStore } from '../../stores/copilotStore';
import { useSettingsStore } from '../../settings/settingsStore';
import { useConversationStore } from '../conversationStore';
import { bridge, conv, resetAgentSide, seed } from '../sessionTesting';
import { cancel, send } from '../sessions';
import { holdPane, paneDriver } from '../../copilot/steps/queue';
import { forgetThread } from '../../copilot/steps/thread';
import { resetLegs } from '../tolvar/legs';
import { useRelianceStore } from '../tolvar/relianceStore';
import { setCopilotTurn } from '../tolvar/copilotSeam';
import type { Conversation } from '../types';
import { resetAcceptedTypes } from './acceptTypes';
import { runTolvarCopilot } from './tolvarCopilot';

const IN_PAGE = {
  agent: { name: 'Copilot', version: '1', vendor: 'us' },
  capabilities: {},
  auth: { state: 'ok' },
  inProcess: true,
};

/** A Copilot page that answers each sent message with the next scripted answer. */
function fakePage(
  answers: string[],
  over: Record<string, (a: Record<string, unknown>) => unknown> = {},
) {
  const page = { composer: '', answers: 0, typed: [] as string[], last: '' };
  const fake = bridge({
    agent_list: () => [
      { id: 'copilot', name: 'Copilot', available: true },
      { id: 'tolvar', name: 'Tolvar', available: true },
    ],
    copilot_open: () => ({ open: true, url: 'https://copilot.example/chat' }),
    copilot_state: () => ({ open: true, url: 'https://copilot.example/chat' }),
    copilot_set_bounds: () => null,
    copilot_signed_in: () => 'yes',
    copilot_ready: () => ({ ready: true, state: 'ready' }),
    copilot_thread: () =>
      JSON.stringify({
        id: page.answers ? '11111111-2222-4333-8444-555555555555' : '',
        answers: page.answers,
      }),
    copilot_thread_state: () => 'ready',
    copilot_composer_chars: () => page.composer.length,
    copilot_type: (a) => {
      page.composer = String(a.text);
      page.typed.push(page.composer);
      return { ok: true, result: 'ok' };
    },
    copilot_answer_count: () => page.answers,
    copilot_submit: () => {
      page.composer = '';
      page.answers += 1;
      page.last = answers.shift() ?? 'OK';
      return { ok: true, result: '{}' };
    },
    copilot_settled: (a) => ({
      settled: page.answers >= Number(a.minAnswers ?? 0),
      state: 'settled',
    }),
    copilot_response: () => JSON.stringify({ state: 'ok', text: page.last, via: 'markdown-reply' }),
    copilot_capture_arm: () => ({ armed: true, first: false }),
    copilot_downloads: () => [],
    copilot_answer_images: () => JSON.stringify({ state: 'ok', items: [] }),
    copilot_diagnostics: () => JSON.stringify({ answeredWith: 'GPT-5' }),
    copilot_capture_incident: () => '/app/incidents/1',
    mirror_status: () => ({ enabled: false }),
    ...over,
  });
  return { page, fake };
}

async function turn(id: string, text: string): Promise<Conversation> {
  useConversationStore.getState().setDraft(id, text);
  await send(id);
  return conv(id);
}

const last = (c: Conversation) => c.turns[c.turns.length - 1];
const textOf = (c: Conversation) =>
  last(c)
    .blocks.flatMap((b) => (b.kind === 'text' ? [b.text] : []))
    .join('');
const stepIds = (c: Conversation) =>
  last(c).blocks.flatMap((b) => (b.kind === 'tool' ? [b.tool.id.replace(/^t\d+/, '')] : []));

beforeEach(() => {
  resetAgentSide();
  resetLegs();
  resetAcceptedTypes();
  localStorage.clear();
  useRelianceStore.getState().clear();
  useCopilotStore.setState({ native: false, opening: false, owner: 'workbench', sentBounds: null });
  setCopilotTurn(runTolvarCopilot);
});

describe('the plain relay', () => {
  it('sends the words as they are and shows the answer', async () => {
    const { page } = fakePage(['Copilot says **hello**.']);
    const c = seed({ agentId: 'copilot', init: IN_PAGE, mode: 'talk' });
    const after = await turn(c.id, 'hello there');
    expect(page.typed).toEqual(['hello there']);
    expect(textOf(after)).toBe('Copilot says **hello**.');
    expect(stepIds(after)).toEqual([
      '-queue',
      '-pane',
      '-thread',
      '-ready',
      '-type',
      '-send',
      '-wait',
      '-read',
      '-files',
    ]);
    expect(after.error).toBeNull();
    expect(last(after).stopReason).toBe('end_turn');
  });

  it('ends a turn whose step fails with its error, and files one incident', async () => {
    const { fake } = fakePage([], { copilot_type: () => ({ ok: false, result: 'no-composer' }) });
    const c = seed({ agentId: 'copilot', init: IN_PAGE, mode: 'talk' });
    const after = await turn(c.id, 'hello');
    expect(after.error).toBe(
      'Copilot would not take the text (no-composer). The composer has probably moved: run Copilot: Diagnostics to see which selector stopped matching.',
    );
    const incidents = fake.calls.filter((x) => x.cmd === 'copilot_capture_incident');
    expect(incidents.map((x) => String(x.args.label).replace(/^t\d+/, ''))).toEqual(['-type']);
    const failed = last(after).blocks.find((b) => b.kind === 'tool' && b.tool.status === 'error');
    expect(failed).toBeDefined();
  });
});

/** A workspace whose files all exist at 40 bytes, and a page that takes every upload. */
const WORKSPACE: Record<string, (a: Record<string, unknown>) => unknown> = {
  context_tree_file: () => ({ path: '/cap/workspace-tree.txt', files: 3, dirs: 1 }),
  fs_stat: (a) =>
    (a.paths as string[]).map((p) => ({
      path: p,
      exists: true,
      isDir: false,
      size: 40,
      mtimeMs: 7,
    })),
  copilot_accept_types: () => '*',
  copilot_attach: () => ({ ok: true, result: 'ok' }),
  copilot_uploads: () => JSON.stringify({ chips: 5, progress: 0, uploadsInflight: 0, notices: 0 }),
};

describe('a Tolvar turn routed to Copilot', () => {
  it('inlines the picked file, answers a NEED with one automatic round, and shows the answer', async () => {
    const staged = (rel: string) => `/cap/staged/${rel.replace(/\//g, '__')}.txt`;
    const { page } = fakePage(['NEED: src/lexer.ts', 'The parser reads tokens from the lexer.'], {
      ...WORKSPACE,
      context_select: () => ({ picked: [{ rel: 'src/parser.ts', size: 40, importance: 9 }] }),
      copilot_accept_types: () => '.txt,.md',
      copilot_stage_upload: (a) => ({ path: staged(String(a.rel)), chars: 40, bytes: 40 }),
      fs_read: (a) => {
        const p = String(a.path);
        if (!p.startsWith('/cap/staged/')) throw 'no such file';
        return `FILE: x\n${'─'.repeat(40)}\n// ${p}\n`;
      },
    });
    const c = seed({
      agentId: 'tolvar',
      init: { ...IN_PAGE, agent: { name: 'Tolvar' } } as never,
      reliance: 2,
    });
    const after = await turn(c.id, 'explain the parser');
    expect(page.typed).toHaveLength(2);
    const [first, second] = page.typed;
    expect(first).toContain('WORKSPACE STRUCTURE — attached as `workspace-tree.txt`.');
    expect(first).toContain('- src/parser.ts — inline text, message 1, 40 B');
    expect(first).toContain('FILE: src/parser.ts\n```\n// /cap/staged/src__parser.ts.txt\n\n```');
    expect(first.endsWith('THE QUESTION:\nexplain the parser')).toBe(true);
    expect(second).toContain(
      '- src/lexer.ts — inline text, message 1, 40 B — you asked for this one',
    );
    expect(second).toContain(
      'ALREADY IN THIS CONVERSATION — you have these and they have not changed:\n- src/parser.ts',
    );
    expect(second).not.toContain('WORKSPACE STRUCTURE');
    const text = textOf(after);
    expect(text).toContain(
      '*Copilot asked for 1 more file: `src/lexer.ts`. Sending them and asking again.*',
    );
    expect(text).toContain('The parser reads tokens from the lexer.');
    expect(after.error).toBeNull();
  });

  it('stops after the automatic round when Copilot asks for files again', async () => {
    const { page } = fakePage(['NEED: src/lexer.ts', 'NEED: src/tokens.ts'], {
      context_select: () => ({ picked: [] }),
      ...WORKSPACE,
    });
    const c = seed({
      agentId: 'tolvar',
      init: { ...IN_PAGE, agent: { name: 'Tolvar' } } as never,
      reliance: 2,
    });
    const after = await turn(c.id, 'explain the parser');
    expect(page.typed).toHaveLength(2);
    expect(textOf(after)).toContain(
      '*Copilot asked for more files after the automatic round. They are carried, but this turn stops here — ask again, or ask something narrower.*',
    );
  });

  const PATCH = [
    '```',
    '<<<QUORVANE-PATCH v1 file=src/parser.ts>>>',
    '@@ anchor',
    'a',
    '--- remove',
    'b',
    '+++ insert',
    'c',
    '@@ end',
    '<<<END QUORVANE-PATCH>>>',
    '```',
  ].join('\n');

  /** A change turn whose patches the fake engine judges in turn, one verdict list per answer. */
  function changeTurn(
    verdicts: string[][],
    extra: Record<string, (a: Record<string, unknown>) => unknown> = {},
  ) {
    const plans: Record<string, unknown>[] = [];
    const { page, fake } = fakePage(
      verdicts.map(() => PATCH),
      {
        context_select: () => ({ picked: [{ rel: 'src/parser.ts', size: 40, importance: 9 }] }),
        ...WORKSPACE,
        patch_plan: (a) => {
          plans.push(a);
          const verdict = verdicts[plans.length - 1] ?? ['ok'];
          return {
            blocks: verdict.length,
            outcomes: verdict.map((entry) => ({
              rel: entry.includes('=') ? entry.split('=')[0] : 'src/parser.ts',
              verdict: entry.split('=').pop(),
              note: entry.endsWith('ok') ? '' : 'the anchor is not in the file',
              newText: 'c',
              hunks: 1,
              exact: 1,
              normalised: 0,
            })),
          };
        },
        agent_tool_call: () => new Promise(() => undefined),
        ...extra,
      },
    );
    return { page, fake, plans };
  }

  /** Claude Code on this machine, whose prompts are kept in `prompts`. */
  const withClaude = (prompts: Record<string, unknown>[]) => ({
    agent_list: () => [
      { id: 'copilot', name: 'Copilot', available: true },
      { id: 'tolvar', name: 'Tolvar', available: true },
      { id: 'claude-cli', name: 'Claude Code', available: true },
    ],
    agent_start: () => ({ ...IN_PAGE, agent: { name: 'Claude Code' }, inProcess: false }),
    agent_prompt: (a: Record<string, unknown>) => {
      prompts.push(a);
      return { stopReason: 'end_turn' };
    },
  });

  it('sends a patch that did not apply back to Copilot, under a card of its own', async () => {
    const { page, plans } = changeTurn([['anchor-miss'], ['ok']]);
    const c = seed({
      agentId: 'tolvar',
      init: { ...IN_PAGE, agent: { name: 'Tolvar' } } as never,
      reliance: 2,
    });
    const after = await turn(c.id, 'fix the off-by-one in src/parser.ts');
    expect(plans).toHaveLength(2);
    expect(page.typed).toHaveLength(2);
    expect(page.typed[1]).toContain(
      'Correction 1 of 2 for this request: fix the off-by-one in src/parser.ts',
    );
    expect(page.typed[1]).toContain(
      '- src/parser.ts (anchor-miss): the anchor is not in the file  Fix: copy the anchor lines verbatim from the file as it is now.',
    );
    const text = textOf(after);
    expect(text).toContain('*Asking Copilot to correct src/parser.ts — correction 1 of 2.*');
    const cards = last(after).blocks.filter(
      (b) => b.kind === 'tool' && b.tool.id.endsWith('-route'),
    );
    expect(cards).toHaveLength(2);
    expect(after.error).toBeNull();
  });

  it('lists a proposed file whose write the host refused, and does not retry it', async () => {
    changeTurn([['ok']], {
      agent_tool_call: () => {
        throw 'refusing to read a secret-bearing file: src/parser.ts';
      },
    });
    const c = seed({
      agentId: 'tolvar',
      init: { ...IN_PAGE, agent: { name: 'Tolvar' } } as never,
      reliance: 2,
    });
    const text = textOf(await turn(c.id, 'fix the off-by-one in src/parser.ts'));
    expect(text).toContain(
      '**1 patch did not apply**, so nothing was queued for them:\n- `src/parser.ts` — **refused**: refusing to read a secret-bearing file: src/parser.ts',
    );
    expect(text).toContain('**Not retried:**\n- `src/parser.ts` — the write was declined');
  });

  it('picks, corrects and carries on the user’s own words, not the pre-prompt', async () => {
    const pre = `House rules: ${'answer tersely and cite the file. '.repeat(10)}`;
    useSettingsStore.setState((s) => ({
      settings: { ...s.settings, agentPrePromptOn: true, agentPrePrompt: pre },
    }));
    const { page, fake } = changeTurn([['anchor-miss'], ['ok']]);
    const c = seed({
      agentId: 'tolvar',
      init: { ...IN_PAGE, agent: { name: 'Tolvar' } } as never,
      reliance: 2,
    });
    const words = 'fix the off-by-one in src/parser.ts';
    const after = await turn(c.id, words);
    expect(page.typed[0]).toContain(`THE QUESTION:\n${pre.trim()}\n\n${words}`);
    const picks = fake.calls.filter((x) => x.cmd === 'context_select').map((x) => x.args.query);
    expect(picks[0]).toBe(words);
    expect(page.typed[1]).toContain(`Correction 1 of 2 for this request: ${words}\n`);
    const writes = fake.calls.filter((x) => x.cmd === 'agent_tool_call');
    expect((writes[0].args.params as { reason: string }).reason).toBe(`Tolvar relay: ${words}`);
    const carry = after.tolvar?.carry as { entries: { q: string }[] };
    expect(carry.entries.map((e) => e.q)).toEqual([words, expect.stringContaining('Correction 1')]);
  });

  it('parks what two corrections could not mend when Claude is not to take it', async () => {
    const { page } = changeTurn([['anchor-miss'], ['anchor-miss'], ['anchor-miss']]);
    const c = seed({
      agentId: 'tolvar',
      init: { ...IN_PAGE, agent: { name: 'Tolvar' } } as never,
      reliance: 1,
    });
    const after = await turn(c.id, 'fix the off-by-one in src/parser.ts');
    expect(page.typed).toHaveLength(3);
    expect(page.typed[2]).toContain('Correction 2 of 2 for this request:');
    const text = textOf(after);
    expect(text).toContain('**Not retried:**');
    expect(text).toContain(
      '- `src/parser.ts` — at Reserve you adjudicate a patch that will not land; move to Balanced to let Claude take it',
    );
    expect(text).toContain('To try again yourself, send this back to Copilot:');
  });

  it('hands a patch two corrections could not mend to Claude at Balanced', async () => {
    const prompts: Record<string, unknown>[] = [];
    changeTurn([['anchor-miss'], ['anchor-miss'], ['anchor-miss']], withClaude(prompts));
    const c = seed({
      agentId: 'tolvar',
      init: { ...IN_PAGE, agent: { name: 'Tolvar' } } as never,
      reliance: 2,
    });
    const after = await turn(c.id, 'fix the off-by-one in src/parser.ts');
    expect(textOf(after)).toContain(
      '*src/parser.ts goes to Claude, which works from the files as they are on disk now.*',
    );
    expect(prompts).toHaveLength(1);
    const sent = JSON.stringify(prompts[0]);
    expect(sent).toContain(
      'Copilot proposed a patch, and it could not be applied, even after correction.',
    );
    expect(sent).toContain('Make the change yourself in src/parser.ts.');
    // Like every Claude prompt, it carries the context budget and the project memory switch.
    expect(prompts[0].options).toMatchObject({ contextCap: 150000, projectMemory: true });
    const titles = last(after).blocks.flatMap((b) => (b.kind === 'tool' ? [b.tool.title] : []));
    expect(titles).toContain('Escalate to Claude — src/parser.ts');
  });

  it('corrects one file and hands another to Claude in the same round, the correction first', async () => {
    const prompts: Record<string, unknown>[] = [];
    const { page, fake } = changeTurn(
      [
        ['src/a.ts=elided', 'src/b.ts=anchor-miss'],
        ['src/a.ts=elided', 'src/b.ts=anchor-miss'],
        ['src/b.ts=ok'],
      ],
      withClaude(prompts),
    );
    const c = seed({
      agentId: 'tolvar',
      init: { ...IN_PAGE, agent: { name: 'Tolvar' } } as never,
      reliance: 2,
    });
    const after = await turn(c.id, 'fix the off-by-one in src/a.ts and src/b.ts');
    expect(page.typed).toHaveLength(3);
    expect(page.typed[2]).toContain('Correction 2 of 2 for this request:');
    expect(page.typed[2]).toContain('- src/b.ts (anchor-miss)');
    expect(page.typed[2]).not.toContain('- src/a.ts (elided)');
    expect(textOf(after)).toContain(
      '*src/a.ts goes to Claude, which works from the files as they are on disk now.*',
    );
    expect(prompts).toHaveLength(1);
    expect(JSON.stringify(prompts[0])).toContain('Make the change yourself in src/a.ts.');
    const names = fake.names();
    expect(names.indexOf('agent_prompt')).toBeGreaterThan(names.lastIndexOf('copilot_submit'));
  });

  it('compacts the carry once a Copilot exchange takes it past the stop’s threshold', async () => {
    const long = 'word '.repeat(200);
    fakePage([long, long, long], { context_select: () => ({ picked: [] }) });
    const c = seed({
      agentId: 'tolvar',
      init: { ...IN_PAGE, agent: { name: 'Tolvar' } } as never,
      reliance: 1,
    });
    // Each exchange is carried at most 700 characters of answer: the third passes 1500 at Reserve.
    await turn(c.id, 'explain the parser');
    await turn(c.id, 'and the lexer');
    expect(JSON.stringify(last(conv(c.id)).blocks)).not.toContain('Compact the carry');
    const after = await turn(c.id, 'and the tokens');
    const compact = last(after).blocks.flatMap((b) =>
      b.kind === 'tool' && b.tool.title === 'Compact the carry digest with Osprine' ? [b.tool] : [],
    );
    expect(compact).toHaveLength(1);
    expect(compact[0].result).toMatch(/^Osprine could not compact it: /);
  });
});

const within = <T>(p: Promise<T>, ms: number) =>
  Promise.race([
    p.then(() => 'ended'),
    new Promise((done) => setTimeout(() => done('still waiting'), ms)),
  ]);

describe('a turn waiting for the pane', () => {
  it.each([
    ['the plain relay', 'copilot'],
    ['a Tolvar turn', 'tolvar'],
  ])(
    '%s stopped behind another conversation ends at once and does nothing more',
    async (_, agentId) => {
      const { fake } = fakePage(['answered'], {
        mirror_status: () => ({ enabled: true, slug: 'w' }),
        context_select: () => ({ picked: [] }),
        ...WORKSPACE,
      });
      const other = await holdPane('someone-else');
      const c = seed({ agentId, init: IN_PAGE, reliance: 0 });
      useConversationStore.getState().setDraft(c.id, 'explain the parser');
      const sent = send(c.id);
      await new Promise((done) => setTimeout(done, 50));
      cancel(c.id);
      expect(await within(sent, 1000)).toBe('ended');
      expect(last(conv(c.id)).stopReason).toBe('cancelled');
      const driving = ['mirror_refresh', 'copilot_open', 'copilot_type', 'copilot_submit'];
      expect(fake.names().filter((n) => driving.includes(n))).toEqual([]);
      // The queue goes on: once the pane is free, the next turn drives it.
      other.release();
      const after = await turn(c.id, 'explain the parser');
      expect(last(after).stopReason).not.toBe('cancelled');
      expect(fake.names()).toContain('copilot_submit');
    },
  );
});

describe('closing a conversation whose Copilot turn runs', () => {
  it.each([
    ['the plain relay', 'copilot'],
    ['a Tolvar turn', 'tolvar'],
  ])('%s ends and frees the pane for the others', async (_, agentId) => {
    const { fake } = fakePage([], {
      context_select: () => ({ picked: [] }),
      ...WORKSPACE,
      // Copilot never finishes answering.
      copilot_settled: () => ({ settled: false, state: 'busy' }),
    });
    const c = seed({ agentId, init: IN_PAGE, reliance: 0 });
    useConversationStore.getState().setDraft(c.id, 'explain the parser');
    const sent = send(c.id);
    while (!fake.names().includes('copilot_submit')) await new Promise((r) => setTimeout(r, 10));
    useConversationStore.getState().closeConversation(c.id);
    expect(paneDriver()).toBeNull();
    const next = await Promise.race([
      holdPane('someone-else').then((h) => (h.release(), 'pane free')),
      new Promise((done) => setTimeout(() => done('pane held'), 1000)),
    ]);
    expect(next).toBe('pane free');
    expect(await within(sent, 1500)).toBe('ended');
  });
});

describe('each conversation’s own Copilot thread', () => {
  it.each([
    ['the plain relay', 'copilot', 'project'],
    ['a Just-talk Tolvar turn', 'tolvar', 'talk'],
  ] as const)('%s starts a thread of its own, then goes back to it', async (_, agentId, mode) => {
    const { page, fake } = fakePage(['first answer', 'second answer'], {
      copilot_navigate: () => null,
    });
    // The pane shows somebody else's thread when the turn comes.
    page.answers = 4;
    const c = seed({ agentId, init: IN_PAGE, mode, reliance: 0 });
    forgetThread('/w', c.id);
    await turn(c.id, 'hello there');
    const navigated = () =>
      fake.calls.filter((x) => x.cmd === 'copilot_navigate').map((x) => x.args.url);
    const typedAt = fake.names().indexOf('copilot_type');
    expect(navigated()).toEqual(['https://copilot.example/chat']);
    expect(fake.names().indexOf('copilot_navigate')).toBeLessThan(typedAt);
    fake.handlers.copilot_thread = () =>
      JSON.stringify({ id: '99999999-2222-4333-8444-555555555555', answers: 2 });
    await turn(c.id, 'and again');
    expect(navigated()[1]).toBe(
      'https://copilot.example/chat/conversation/11111111-2222-4333-8444-555555555555',
    );
  });
});
