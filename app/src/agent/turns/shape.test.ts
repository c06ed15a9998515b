import { describe, expect, it } from 'vitest';
import { testConversation } from '../testing';
import type { Block, ToolStep, Turn } from '../types';
import { conversationMarkdown, defaultExportPath, exportPathError } from './exportMarkdown';
import { FIND_CAP, findCount, findMatches } from './find';
import { firstShownChapter, liveSteps, shapeTurn } from './shape';
import { formatDuration, inputText, retries, turnEndText, workSummary } from './texts';

const step = (id: string, over: Partial<ToolStep> = {}): Block => ({
  kind: 'tool',
  tool: { id, title: `Read ${id}.ts`, kind: 'read', status: 'done', ...over },
});
const text = (t: string): Block => ({ kind: 'text', text: t });
const turn = (blocks: Block[], stopReason?: string): Turn => ({
  id: 't',
  role: 'agent',
  blocks,
  at: 0,
  stopReason,
});
const LEG = { agentId: 'claude-cli', agentName: 'Claude Code', live: false };
const TOLVAR = { agentId: 'tolvar', agentName: 'Tolvar', live: false };

const route = (id: string, input: Record<string, unknown> = {}): Block =>
  step(id, {
    title: 'Route: copilot · change',
    kind: 'think',
    input: { road: 'copilot', kind: 'change', ...input },
  });

describe('shaping a turn', () => {
  it('groups steps into chapters by source, with text before them as remarks, and the last text as the answer', () => {
    const t = shapeTurn(
      turn([
        route('t1-route'),
        step('t1-pick', { title: 'Pick files', kind: 'other' }),
        step('t1-m1-send', { title: 'Send to Copilot', kind: 'other' }),
        text('Let me look.'),
        step('leg-1'),
        step('leg-2', { kind: 'search', title: 'Search foo' }),
        text('## Done\n\nIt is fixed.'),
      ]),
      TOLVAR,
    );
    const s = t.segments[0];
    expect(s.chapters.map((c) => [c.source, c.steps.length, c.remarks])).toEqual([
      ['relay', 2, []],
      ['leg', 2, ['Let me look.']],
    ]);
    expect(s.answer).toBe('## Done\n\nIt is fixed.');
    expect([t.participant, t.via]).toEqual(['Copilot', 'Tolvar']);
    expect(workSummary(t, s.chapters)).toEqual(['Worked', '1 read', '1 search', '2 stages']);
  });

  it('splits a Tolvar turn into segments at each further route card and at an escalation', () => {
    const t = shapeTurn(
      turn([
        route('t1-route'),
        text('first answer'),
        route('t2-route', { purpose: 'correction', attempt: 1 }),
        text('corrected'),
        step('t2-escalate', {
          title: 'Escalate to Claude — src/a.ts',
          status: 'error',
          error: 'no Claude',
        }),
      ]),
      TOLVAR,
    );
    expect(t.segments.map((s) => [s.kind, s.attempt, s.answer])).toEqual([
      ['ask', 0, 'first answer'],
      ['correction', 1, 'corrected'],
      ['escalation', 0, null],
    ]);
    expect(t.segments[2].failed).toBe('no Claude');
  });

  it('holds back a text followed by more steps, and marks a short plain text provisional while live', () => {
    const live = { ...LEG, live: true };
    expect(
      shapeTurn(turn([text('Looking around.'), step('a', { status: 'running' })]), live).segments[0]
        .answer,
    ).toBeNull();
    const s = shapeTurn(turn([step('a'), text('Almost there.')]), live).segments[0];
    expect([s.answer, s.provisional]).toEqual(['Almost there.', true]);
    const long = shapeTurn(turn([step('a'), text('# Result\n\n- one\n- two')]), live).segments[0];
    expect(long.provisional).toBe(false);
  });

  it('shows the last four of six live chapters and a live chapter’s last three steps', () => {
    const blocks: Block[] = [];
    for (let i = 0; i < 6; i++) {
      blocks.push(step(`r${i}-pick`, { title: 'Pick', status: i === 5 ? 'running' : 'done' }));
      blocks.push(step(`leg${i}`, { status: 'done' }));
    }
    blocks.pop();
    const t = shapeTurn(turn(blocks), { ...TOLVAR, live: true });
    const chapters = t.segments[0].chapters;
    expect(chapters).toHaveLength(11);
    expect(firstShownChapter(chapters.slice(0, 6))).toBe(2);
    const steps = ['a', 'b', 'c', 'd', 'e'].map(
      (id) => (step(id, { status: id === 'a' ? 'error' : 'done' }) as { tool: ToolStep }).tool,
    );
    expect(liveSteps(steps)).toMatchObject({ hidden: 1 });
    expect(liveSteps(steps).shown.map((s) => s.id)).toEqual(['a', 'c', 'd', 'e']);
  });

  it.each([
    [[text('hi')], 'end_turn', null],
    [[step('a')], 'end_turn', 'Claude Code finished without writing an answer.'],
    [[text('hi')], 'cancelled', 'Stopped — you cancelled this turn.'],
    [[], 'max_tokens', 'Stopped at the length limit.'],
    [[], 'refusal', 'Claude Code declined this one.'],
    [[], 'error', 'This turn ended with an error.'],
    [[], 'max_turns', 'max turns'],
  ])('turn end %#', (blocks, reason, expected) => {
    const t = turn(blocks as Block[], reason);
    expect(turnEndText(t, shapeTurn(t, LEG))?.text ?? null).toBe(expected);
  });

  it('offers to run a cancelled turn again, and for Tolvar the other roads', () => {
    const t = turn([text('partial')], 'cancelled');
    expect(retries(t, shapeTurn(t, LEG), 'do it', 'claude-cli').map((r) => r.label)).toEqual([
      'Run it again',
    ]);
    const failed = turn([], 'error');
    const offers = retries(failed, shapeTurn(failed, TOLVAR), '/copilot do it', 'tolvar');
    expect(offers.map((r) => [r.label, r.text])).toEqual([
      ['Try again', '/copilot do it'],
      ['Ask Claude instead', '/claude do it'],
      ['Ask Copilot instead', '/copilot do it'],
      ['Ask Osprine instead', '/osprine do it'],
    ]);
    const fine = turn([text('answer')], 'end_turn');
    expect(retries(fine, shapeTurn(fine, LEG), 'x', 'claude-cli')).toEqual([]);
  });

  it('writes durations and stands long input text in for the diff', () => {
    expect([formatDuration(250), formatDuration(12_340), formatDuration(125_000)]).toEqual([
      '250 ms',
      '12.3 s',
      '2m 5s',
    ]);
    expect(inputText({ path: 'a', text: 'x'.repeat(5000) })).toContain(
      '"[5000 characters — see the diff below]"',
    );
  });
});

describe('find and export', () => {
  it('finds at most 2000 matches and says so', () => {
    const { matches, capped } = findMatches(['word '.repeat(1500), 'WORD '.repeat(1000)], 'word');
    expect([matches.length, capped]).toEqual([FIND_CAP, true]);
    expect(findCount(0, matches.length, capped)).toBe('1 of 2000+');
    expect(findCount(0, 0, false)).toBe('no matches');
  });

  it('exports a correction round as its own section', () => {
    const c = testConversation({
      agentId: 'tolvar',
      title: 'Fix it',
      turns: [
        { id: 'u', role: 'user', blocks: [text('fix the bug')], at: 0 },
        turn(
          [
            route('t1-route'),
            text('first try'),
            route('t2-route', { purpose: 'correction', attempt: 1 }),
            text('second try'),
          ],
          'end_turn',
        ),
      ],
    });
    const md = conversationMarkdown(c, new Date(2026, 11, 17));
    expect(
      md.startsWith(
        '# Fix it\n\n*A conversation with Tolvar, exported from Scrivlet on 2026-12-17.*',
      ),
    ).toBe(true);
    expect(md).toContain('---\n\n## 1. You\n\nfix the bug');
    expect(md).toContain(
      '### ↻ Correction 1 of 2 — Tolvar\n\n*route `copilot · change`*\n\nsecond try',
    );
    expect(md).not.toMatch(/\n{3,}/);
  });

  it.each([
    [null, 'a.md', 'Open a workspace to save into it.'],
    ['/w', ' ', 'Give the file a path.'],
    ['/w', '/tmp/a.md', 'Use a path inside this workspace, relative to its root.'],
    ['/w', 'C:\\a.md', 'Use a path inside this workspace, relative to its root.'],
    ['/w', 'docs/../../a.md', 'The path may not leave the workspace.'],
    ['/w', 'notes.html', 'Save it as a .md file.'],
    ['/w', 'notes.markdown', null],
  ])('save path %j %j', (root, path, error) => {
    expect(exportPathError(root, path)).toBe(error);
  });

  it('names the default file after the date and the title', () => {
    expect(defaultExportPath('Add a /health endpoint!', new Date(2026, 0, 5))).toBe(
      '.qzv/quorvane/local/conversations/2026-01-05-add-a-health-endpoint-.md',
    );
    expect(defaultExportPath('###', new Date(2026, 0, 5))).toMatch(/2026-01-05--\.md$/);
  });
});
