// A conversation record for tests: a live, idle Claude Code conversation with id "c1" unless told
// otherwise.

import { makeConversation } from './conversation';
import type { Conversation } from './types';

export function testConversation(over: Partial<Conversation> = {}): Conversation {
  return {
    ...makeConversation({
      agentId: 'claude-cli',
      model: '',
      effort: '',
      reliance: 2,
      guardrails: undefined,
      autoApproveEdits: false,
      autoApproveCommands: false,
    }),
    id: 'c1',
    status: 'idle',
    ...over,
  };
}
