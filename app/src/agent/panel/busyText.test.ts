import { describe, expect, it } from 'vitest';
import { makeConversation } from '../conversation';
import type { Block, Conversation } from '../types';
import { busyText } from './ConversationView';

function busyWith(blocks: Block[]): Conversation {
  const c = makeConversation({
    agentId: 'alpha',
    model: '',
    effort: '',
    reliance: 2,
    guardrails: {},
    autoApproveEdits: false,
    autoApproveCommands: false,
  });
  return { ...c, status: 'busy', turns: [{ id: 't1', role: 'agent', blocks, at: 0 }] };
}

const running: Block = {
  kind: 'tool',
  tool: {
    id: 's1',
    title: 'Run tests',
    kind: 'execute',
    status: 'running',
    input: { command: 'npm test' },
  },
};

describe('busy line words', () => {
  it.each([
    ['a running step', [running], { mark: '$', title: 'Run tests', detail: 'npm test' }],
    ['a thought', [{ kind: 'thought', text: 'hm' }], { mark: null, title: 'Thinking…' }],
    ['a text', [{ kind: 'text', text: 'So' }], { mark: null, title: 'Writing…' }],
    ['nothing yet', [], { mark: null, title: 'Waiting for the model…' }],
  ] as const)('%s', (_, blocks, want) => {
    expect(busyText(busyWith([...blocks] as Block[]))).toMatchObject(want);
  });

  it('says the agent is working where the status line asks for that word', () => {
    expect(busyText(busyWith([]), 'Working…').title).toBe('Working…');
  });
});
