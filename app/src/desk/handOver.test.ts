import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../test/fakeBridge';
import { toStored } from '../agent/conversation';
import { useConversationStore } from '../agent/conversationStore';
import { bridge, conversations, logs, resetAgentSide, seed } from '../agent/sessionTesting';
import {
  adoptHandedOver,
  moveConversationOut,
  NOT_A_CONVERSATION,
  STILL_WORKING,
} from './handOver';
import { loadLaterSide } from '../workbench/laterSide';
import { initDeskListeners } from './desk';

beforeEach(resetAgentSide);

describe('taking a conversation another window hands over', () => {
  it('adopts a stored conversation and answers without an error', async () => {
    const fake = bridge({ desk_adopted: () => null });
    const record = toStored(seed({ id: 'moved' }));
    conversations().closeConversation('moved');
    useClosedCleared();
    adoptHandedOver({ n: 4, record });
    await flush();
    expect(conversations().conversations.map((c) => c.id)).toContain('moved');
    expect(fake.calls).toContainEqual({ cmd: 'desk_adopted', args: { n: 4, error: null } });
    expect(logs()).toContain('A conversation moved here from another window');
  });

  it('answers a record that is no conversation with the error', async () => {
    const fake = bridge({ desk_adopted: () => null });
    adoptHandedOver({ n: 5, record: { nonsense: true } });
    adoptHandedOver({ n: 6, record: null });
    await flush();
    expect(fake.calls).toContainEqual({
      cmd: 'desk_adopted',
      args: { n: 5, error: NOT_A_CONVERSATION },
    });
    expect(fake.calls).toContainEqual({
      cmd: 'desk_adopted',
      args: { n: 6, error: NOT_A_CONVERSATION },
    });
  });
});

describe('the desk listeners', () => {
  // The runner transforms the later side's modules once here, so the waits below wait for the page.
  beforeAll(() => loadLaterSide(), 60_000);
  it('take hand-overs', async () => {
    const fake = bridge({ desk_adopted: () => null });
    const unlisten = await initDeskListeners();
    fake.emit('desk:adopt', { n: 1, record: 'x' });
    // The hand-over is taken by the agent side, which loads for it.
    await vi.waitFor(() =>
      expect(fake.calls).toContainEqual({
        cmd: 'desk_adopted',
        args: { n: 1, error: NOT_A_CONVERSATION },
      }),
    );
    unlisten();
  });
});

describe('moving a conversation out', () => {
  it('hands it to the window that holds the folder', async () => {
    const fake = bridge({ desk_where: () => 'w2', desk_handoff: () => null });
    seed({ id: 'c1' });
    await expect(moveConversationOut('c1', '/other')).resolves.toBe('window');
    const handoff = fake.calls.find((c) => c.cmd === 'desk_handoff');
    expect(handoff?.args).toMatchObject({ window: 'w2', record: { id: 'c1' } });
    expect(conversations().conversations).toHaveLength(0);
    expect(conversations().closed).toHaveLength(0);
  });

  it("writes it into the folder's saved conversations when no window holds it", async () => {
    const fake = bridge({
      desk_where: () => null,
      agent_sessions_load: () => [{ id: 'old' }, { id: 'c1' }],
      agent_sessions_save: () => null,
    });
    seed({ id: 'c1' });
    await expect(moveConversationOut('c1', '/other')).resolves.toBe('folder');
    const save = fake.calls.find((c) => c.cmd === 'agent_sessions_save');
    const list = (save?.args as { conversations: { id: string }[] }).conversations;
    expect(list.map((c) => c.id)).toEqual(['old', 'c1']);
  });

  it('keeps a conversation whose hand-over failed, and one that is still working', async () => {
    bridge({
      desk_where: () => 'w2',
      desk_handoff: () => {
        throw 'the other window did not take the conversation';
      },
    });
    seed({ id: 'c1' });
    await expect(moveConversationOut('c1', '/other')).rejects.toBe(
      'the other window did not take the conversation',
    );
    expect(conversations().conversations.map((c) => c.id)).toEqual(['c1']);
    seed({ id: 'c2', status: 'busy' });
    await expect(moveConversationOut('c2', '/other')).rejects.toThrow(STILL_WORKING);
  });
});

// The adopting window never had the conversation: only its record arrives.
function useClosedCleared() {
  useConversationStore.setState({ conversations: [], closed: [], activeId: null });
}
