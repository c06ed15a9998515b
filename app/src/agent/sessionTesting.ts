// Fixtures of the tests that drive conversations through the agent stores and a fake bridge: a
// started Claude Code session, a catalog with one agent missing, conversations seeded into the
// folder "/w", and the start state every such test begins from.

import { installFakeBridge, type CommandHandler } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useSettingsStore } from '../settings/settingsStore';
import { FALLBACK_SETTINGS } from '../settings/settingsRecord';
import { useProposalStore } from '../editor/proposalStore';
import { useDevLogStore } from '../ipc/devlog';
import { resetConversationCountersForTests } from './conversation';
import { useConversationStore } from './conversationStore';
import { resetPersistenceForTests } from './persistence';
import { testConversation } from './testing';
import { useRelianceStore } from './tolvar/relianceStore';
import { resetTolvarMemory } from './tolvar/turn';
import type { AgentInit, Conversation } from './types';

export const INIT: AgentInit = {
  agent: { name: 'Claude Code', version: '1', vendor: 'Anthropic' },
  capabilities: { resume: true },
  auth: { state: 'ok' },
};

export const CATALOG = [
  { id: 'claude-cli', name: 'Claude Code', available: true },
  { id: 'fake', name: 'Fake Agent', available: false, description: 'install it first' },
];

export const conversations = () => useConversationStore.getState();
export const conv = (id: string) => conversations().conversations.find((c) => c.id === id)!;
export const logs = () => useDevLogStore.getState().entries.map((e) => e.message);

/** Adds a started conversation to the open list; the first one seeded is active. */
export function seed(over: Partial<Conversation> = {}): Conversation {
  const c = testConversation({ model: 'm', effort: 'e', init: INIT, ...over });
  useConversationStore.setState((s) => ({
    conversations: [...s.conversations, c],
    activeId: s.activeId ?? c.id,
  }));
  return c;
}

export { deferred } from '../test/fakeBridge';

/** A bridge where agents start, nothing is saved yet, and memories and files cannot be read. */
export function bridge(handlers: Record<string, CommandHandler> = {}) {
  return installFakeBridge({
    agent_list: () => CATALOG,
    agent_start: () => INIT,
    agent_sessions_load: () => [],
    claude_memory: () => {
      throw 'not available yet';
    },
    fs_read: () => {
      throw 'no such file';
    },
    ...handlers,
  });
}

/** Fresh stores and writers, default settings, and the conversations bound to "/w". */
export function resetAgentSide(): void {
  resetStores();
  resetPersistenceForTests();
  resetConversationCountersForTests();
  resetTolvarMemory();
  useRelianceStore.getState().clear();
  useProposalStore.setState({ byPath: {} });
  useSettingsStore.setState({ settings: { ...FALLBACK_SETTINGS }, loaded: true });
  useConversationStore.setState({ boundRoot: '/w', agents: CATALOG });
}
