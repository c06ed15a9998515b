import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import {
  carriedSessionIds,
  carryOnNote,
  offeredSessions,
  sessionAge,
  sessionMeta,
  sessionTitle,
  transcriptTurns,
  type ClaudeSessionRow,
} from './claudeSessions';
import { useConversationStore } from './conversationStore';
import { carryOnClaudeSession } from './sessions';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { useSettingsStore } from '../settings/settingsStore';
import { FALLBACK_SETTINGS } from '../settings/settingsRecord';
import { openLeg, resetLegs, type LegHost } from './tolvar/legs';
import { tolvarMemory } from './tolvar/turn';

const ID = '0f3c2a9e-1b2c-4d5e-8f90-abcdefabcdef';
const row = (over: Partial<ClaudeSessionRow> = {}): ClaudeSessionRow => ({
  id: ID,
  title: '',
  titleSource: 'none',
  firstPrompt: '',
  entrypoint: 'cli',
  cwd: '/w',
  gitBranch: 'main',
  startedAt: 1000,
  lastAt: 0,
  bytes: 10,
  ...over,
});

describe('the sessions list', () => {
  it('leaves out sessions already here and those an SDK host started', () => {
    const rows = [row(), row({ id: 'b' }), row({ id: 'c', entrypoint: 'sdk-ts' })];
    expect(offeredSessions(rows, new Set([ID])).map((r) => r.id)).toEqual(['b']);
  });

  it('row texts', () => {
    expect(sessionTitle(row({ title: '  Fix   the build ' }))).toBe('Fix the build');
    expect(sessionTitle(row({ firstPrompt: 'x'.repeat(80) }))).toBe('x'.repeat(60));
    expect(sessionTitle(row())).toBe('Claude Code session');
    const now = 10 * 86_400_000;
    expect(sessionAge(now - 30_000, now)).toBe('just now');
    expect(sessionAge(now - 5 * 60_000, now)).toBe('5 min ago');
    expect(sessionAge(now - 3 * 3_600_000, now)).toBe('3 h ago');
    expect(sessionAge(now - 2 * 86_400_000, now)).toBe('2 d ago');
    expect(sessionMeta(row({ lastAt: now - 60_000 }), now)).toBe(
      'terminal · main · 1 min ago · may still be open in a terminal: close it there first',
    );
    expect(sessionMeta(row({ entrypoint: 'vscode', gitBranch: '', lastAt: 0 }), now)).toBe(
      'vscode · 10 d ago',
    );
  });

  it('turns and note of a carried-on session', () => {
    const turns = transcriptTurns([
      { role: 'user', text: 'hi', tools: 0, at: 1 },
      { role: 'agent', text: '', tools: 0, at: 2 },
      { role: 'agent', text: 'done', tools: 2, at: 3 },
    ]);
    expect(turns.map((t) => [t.role, t.blocks, t.stopReason])).toEqual([
      ['user', [{ kind: 'text', text: 'hi' }], undefined],
      [
        'agent',
        [
          { kind: 'text', text: 'done' },
          { kind: 'notice', text: '2 tool steps in this answer, not shown here.' },
        ],
        'end_turn',
      ],
    ]);
    expect(carryOnNote('Fix', 'cli', false)).toBe(
      'Claude Code session “Fix”, started in a terminal: it carries on here. Send a message to pick it up where it left off.',
    );
    expect(carryOnNote('Fix', '', true)).toContain(
      "started in Claude Code: it becomes this conversation's Claude.",
    );
  });
});

describe('carryOnClaudeSession', () => {
  beforeEach(() => {
    useConversationStore.setState({ conversations: [], closed: [], activeId: null, agents: null });
    useWorkspaceStore.setState({ root: '/w' });
  });

  it('opens the transcript as a dormant Claude conversation with the session id', async () => {
    installFakeBridge({
      agent_list: () => [
        {
          id: 'claude-cli',
          name: 'Claude Code',
          command: 'node',
          args: [],
          env: {},
          description: '',
          available: true,
        },
      ],
      claude_session_transcript: (args) => {
        expect(args).toEqual({ root: '/w', id: ID });
        return [{ role: 'user', text: 'hello', tools: 0, at: 5 }];
      },
    });
    await carryOnClaudeSession(ID, row({ title: 'Fix it', startedAt: 1234 }));
    const s = useConversationStore.getState();
    expect(s.activeId).toBe(ID);
    const c = s.conversations[0];
    expect(c.id).toBe(ID);
    expect(c.agentId).toBe('claude-cli');
    expect(c.status).toBe('dormant');
    expect(c.title).toBe('Fix it');
    expect(c.createdAt).toBe(1234);
    expect(c.turns).toHaveLength(1);
    expect(c.note).toContain('Claude Code session “Fix it”, started in a terminal');
    // Carried on once: the second time it is only selected.
    useConversationStore.setState({ activeId: null });
    await carryOnClaudeSession(ID);
    expect(useConversationStore.getState().conversations).toHaveLength(1);
    expect(useConversationStore.getState().activeId).toBe(ID);
  });

  it('With Tolvar: a new Tolvar conversation whose Claude leg resumes the session', async () => {
    resetLegs();
    useSettingsStore.setState({ settings: { ...FALLBACK_SETTINGS, claudeReliance: 0 } });
    const available = (id: string, name: string) => ({
      id,
      name,
      command: 'node',
      args: [],
      env: {},
      description: '',
      available: true,
    });
    installFakeBridge({
      agent_list: () => [available('claude-cli', 'Claude Code'), available('tolvar', 'Tolvar')],
      claude_session_transcript: () => [{ role: 'user', text: 'hello', tools: 0, at: 5 }],
    });
    const opened = await carryOnClaudeSession(ID, row({ title: 'Fix it' }), 'tolvar');
    const c = useConversationStore.getState().conversations[0];
    expect(opened).toBe(c.id);
    expect(c.id).not.toBe(ID);
    expect(useConversationStore.getState().activeId).toBe(c.id);
    expect(c).toMatchObject({ agentId: 'tolvar', status: 'dormant', title: 'Fix it' });
    // At Off the conversation could never reach the session: it starts at stop 2.
    expect(c.reliance).toBe(2);
    expect(c.note).toContain("it becomes this conversation's Claude");
    expect(carriedSessionIds(c)).toEqual([c.id, ID]);

    // Its first Claude hand-off resumes the session rather than starting a new one.
    const starts: unknown[] = [];
    const host = {
      start: async (a: unknown) => (starts.push(a), { agent: { name: 'Claude Code' } }),
    } as unknown as LegHost;
    tolvarMemory(c);
    const { leg, fresh } = await openLeg(host, c.id, 'claude', 'claude-cli', {
      autoApproveEdits: false,
      autoApproveCommands: false,
      guardrails: c.guardrails,
    });
    expect([leg.id, fresh]).toEqual([ID, false]);
    expect(starts).toEqual([expect.objectContaining({ sessionId: ID, resume: true })]);

    // Carried on once: the second time, either way, the same conversation is only selected.
    useConversationStore.setState({ activeId: null });
    expect(await carryOnClaudeSession(ID, undefined, 'tolvar')).toBe(c.id);
    expect(useConversationStore.getState().conversations).toHaveLength(1);
    expect(useConversationStore.getState().activeId).toBe(c.id);
  });

  it('names the agent when Claude Code is not available', async () => {
    installFakeBridge({
      agent_list: () => [
        {
          id: 'claude-cli',
          name: 'Claude Code',
          command: 'node',
          args: [],
          env: {},
          description: 'Not found',
          available: false,
        },
      ],
    });
    await expect(carryOnClaudeSession(ID)).rejects.toThrow(
      'Claude Code is not available on this machine',
    );
  });
});
