import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { testConversation } from '../testing';
import type { Turn } from '../types';
import { TurnView } from './TurnView';

afterEach(cleanup);

describe('how a Tolvar turn was routed', () => {
  it('renders the texts of its details as Markdown', () => {
    const turn: Turn = {
      id: 't',
      role: 'agent',
      at: 0,
      blocks: [
        {
          kind: 'tool',
          tool: {
            id: 't1-route',
            title: 'Route: copilot · change',
            kind: 'think',
            status: 'done',
            input: { road: 'copilot', kind: 'change' },
            result: 'the question names **two files**',
          },
        },
      ],
    };
    render(
      <TurnView
        c={testConversation({ agentId: 'tolvar' })}
        turn={turn}
        live={false}
        opener={() => false}
      />,
    );
    fireEvent.click(screen.getByText('How this turn was routed'));
    const why = screen.getByText('two files');
    expect(why.tagName).toBe('STRONG');
    expect(document.querySelector('.turn-details')?.textContent).not.toContain('**');
  });
});
