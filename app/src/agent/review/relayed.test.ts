import { beforeEach, describe, expect, it } from 'vitest';
import { flush, installFakeBridge } from '../../test/fakeBridge';
import { useConversationStore } from '../conversationStore';
import { applyPermission, withdrawOpenApprovals } from '../sessionEvents';
import { testConversation } from '../testing';
import { queueWrite, relayReason } from './copilotEdits';
import type { PlanOutcome } from './outcomes';

const ok: PlanOutcome = {
  rel: 'src/a.ts',
  verdict: 'ok',
  note: '',
  newText: 'new text\n',
  hunks: 1,
  exact: 1,
  normalised: 0,
  reinterpreted: 0,
  mode: 'anchored',
};

const edit = (requestId: number, path: string) => ({
  sessionId: 'c1',
  requestId,
  kind: 'edit',
  detail: { path, oldText: 'old', newText: 'new', reason: 'r' },
});

beforeEach(() => {
  useConversationStore.setState({
    conversations: [testConversation({ agentId: 'tolvar' })],
    activeId: 'c1',
  });
});

describe('edits queued from a Copilot answer', () => {
  it('are sent as host writes without waiting for the answer, and outlive the turn', async () => {
    // The host answers a write only once the user has reviewed it.
    const bridge = installFakeBridge({ agent_tool_call: () => new Promise(() => {}) });
    const refused: PlanOutcome[] = [];
    queueWrite('c1', 'tidy the module', ok, (o) => refused.push(o));
    expect(bridge.calls[0]).toEqual({
      cmd: 'agent_tool_call',
      args: {
        sessionId: 'c1',
        method: 'fs/write',
        params: { path: 'src/a.ts', text: 'new text\n', reason: relayReason('tidy the module') },
      },
    });

    applyPermission(edit(1, 'src/a.ts'));
    applyPermission(edit(2, 'src/b.ts'));
    withdrawOpenApprovals('c1');
    await flush();

    const c = useConversationStore.getState().conversations[0];
    expect(c.pendingEdits.map((e) => [e.requestId, e.relayed ?? false])).toEqual([[1, true]]);
    const rejected = bridge.calls
      .filter((x) => x.cmd === 'agent_permission_respond')
      .map((x) => x.args.requestId);
    expect(rejected).toEqual([2]);
    expect(refused).toEqual([]);
  });

  it('turn refused when the host throws the write out, and the path is no longer expected', async () => {
    installFakeBridge({
      agent_tool_call: () => {
        throw new Error('the session is gone');
      },
    });
    const refused: PlanOutcome[] = [];
    queueWrite('c1', 'q', ok, (o) => refused.push(o));
    await flush();
    expect(refused.map((o) => [o.verdict, o.note])).toEqual([['refused', 'the session is gone']]);
    // A later approval of the same path is an ordinary one again.
    applyPermission(edit(3, 'src/a.ts'));
    expect(
      useConversationStore.getState().conversations[0].pendingEdits[0].relayed,
    ).toBeUndefined();
  });
});
