import { beforeEach, describe, expect, it } from 'vitest';
import { allowRefusal } from './sessions';
import { acceptEdit, answerCommand, applyPermission, applyUpdate } from './sessionEvents';
import { useAgentLayoutStore } from './layoutStore';
import { useEditorStore } from '../stores/editorStore';
import { isWithin } from '../stores/workspaceStore';
import { relativeTo } from '../copilot/gather';
import { bridge, conv, conversations, logs, resetAgentSide, seed } from './sessionTesting';
import type { Turn } from './types';

beforeEach(resetAgentSide);

describe('approvals', () => {
  it('accepting an edit answers allow_once to the sub-session and marks every edit step of the path applied', async () => {
    const fake = bridge();
    const editStep = (id: string, path: string) => ({
      kind: 'tool' as const,
      tool: { id, title: id, kind: 'edit', status: 'done', input: { path } },
    });
    const turns: Turn[] = [
      { id: 't1', role: 'agent', at: 0, stopReason: 'end_turn', blocks: [editStep('e1', 'a.ts')] },
      { id: 't2', role: 'agent', at: 0, blocks: [editStep('e2', 'a.ts'), editStep('e3', 'b.ts')] },
    ];
    seed({ turns, status: 'busy' });
    applyPermission({
      sessionId: 'sub-9',
      requestId: 3,
      kind: 'edit',
      detail: { path: 'a.ts', oldText: '', newText: 'x' },
    });
    // A request from an unknown session id is not this conversation's.
    expect(conv('c1').pendingEdits).toEqual([]);
    applyPermission({
      sessionId: 'c1',
      requestId: 3,
      kind: 'edit',
      detail: { path: 'a.ts', oldText: '', newText: 'x' },
    });
    await acceptEdit('c1', 3);
    expect(fake.calls.find((c) => c.cmd === 'agent_permission_respond')!.args).toEqual({
      sessionId: 'c1',
      requestId: 3,
      outcome: 'allow_once',
    });
    const applied = conv('c1')
      .turns.flatMap((t) => t.blocks)
      .map((b) => (b.kind === 'tool' ? !!b.tool.applied : null));
    expect(applied).toEqual([true, true, false]);
    expect(conv('c1').pendingEdits).toEqual([]);
  });

  it('an edit whose answer cannot be delivered is dropped but not marked applied', async () => {
    bridge({
      agent_permission_respond: () => {
        throw 'no session with that id';
      },
    });
    const step = {
      kind: 'tool' as const,
      tool: { id: 'e1', title: 'e1', kind: 'edit', status: 'done', input: { path: 'a.ts' } },
    };
    seed({ status: 'busy', turns: [{ id: 't1', role: 'agent', at: 0, blocks: [step] }] });
    applyPermission({
      sessionId: 'c1',
      requestId: 4,
      kind: 'edit',
      detail: { path: 'a.ts', newText: 'x' },
    });
    await acceptEdit('c1', 4);
    expect(conv('c1').pendingEdits).toEqual([]);
    const tool = conv('c1').turns[0].blocks[0];
    expect(tool.kind === 'tool' && tool.tool.applied).toBeFalsy();
    expect(logs()).toContain('could not answer the edit of a.ts: no session with that id');
  });

  it('answering a command sends the chosen outcome and drops the card', async () => {
    const fake = bridge();
    seed({ status: 'busy' });
    applyPermission({
      sessionId: 'c1',
      requestId: 5,
      kind: 'execute',
      detail: { command: 'ls' },
    });
    await answerCommand('c1', 5, 'allow_session');
    expect(fake.calls.find((c) => c.cmd === 'agent_permission_respond')!.args.outcome).toBe(
      'allow_session',
    );
    expect(conv('c1').pendingCommands).toEqual([]);
  });

  it('lifting a refusal widens the allowances, tells the session and fills an empty draft', () => {
    const fake = bridge();
    seed();
    allowRefusal('c1', { kind: 'outside', path: '/etc/hosts' });
    expect(conv('c1').allowances).toEqual({ outside: ['/etc/hosts'], unlocked: [] });
    expect(fake.calls.find((c) => c.cmd === 'agent_allow_outside')!.args).toEqual({
      sessionId: 'c1',
      path: '/etc/hosts',
    });
    expect(conv('c1').draft).toBe(
      'I allowed /etc/hosts for this conversation. Please try that again.',
    );
    conversations().setDraft('c1', 'mine');
    allowRefusal('c1', { kind: 'command', path: '' });
    expect(conv('c1')).toMatchObject({ autoApproveCommands: true, draft: 'mine' });
    expect(fake.names()).toContain('agent_set_policy');
  });
});

describe('following the agent', () => {
  it('opens only the files it reports inside the folder, and gathers nothing outside', () => {
    bridge();
    seed({ status: 'busy' });
    useAgentLayoutStore.setState({ follow: true });
    const reported = [
      '/home/me/outside/id_rsa',
      '../../outside/config.ts',
      'src/../../outside/config.ts',
      '/w/../outside/config.ts',
      'src/inside.ts',
      '/w/lib/./also.ts',
    ];
    reported.forEach((path, i) =>
      applyUpdate('c1', {
        type: 'tool_call',
        id: `r${i}`,
        kind: 'read',
        detail: { input: { path } },
      }),
    );
    const tabs = useEditorStore.getState().panes.flatMap((p) => p.tabs.map((t) => t.path));
    expect(tabs).toEqual(['/w/src/inside.ts', '/w/lib/also.ts']);
    // A tab whose path only looks like one of the folder is held back from Copilot as outside it.
    expect(isWithin('/w', '/w/../../outside/config.ts')).toBe(false);
    expect(relativeTo('/w', '/w/../../outside/config.ts')).toBe('/w/../../outside/config.ts');
    expect(isWithin('/w/', '/w/src/./a.ts')).toBe(true);
  });
});
