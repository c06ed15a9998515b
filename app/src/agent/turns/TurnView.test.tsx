import { act, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Conversation, Turn } from '../types';
import { FindBar } from './FindBar';
import { useFindStore } from './findStore';
import { TurnView } from './TurnView';

const c = { agentId: 'claude', agentName: 'Claude' } as unknown as Conversation;
const opener = vi.fn().mockResolvedValue(true);
const user = (text: string, notice?: string): Turn => ({
  id: 't1',
  role: 'user',
  at: 0,
  blocks: [...(notice ? [{ kind: 'notice' as const, text: notice }] : []), { kind: 'text', text }],
});
const agent = (text: string, notice?: string): Turn => ({
  id: 't2',
  role: 'agent',
  at: 0,
  blocks: [{ kind: 'text', text }, ...(notice ? [{ kind: 'notice' as const, text: notice }] : [])],
});

function Conversation({ turns }: { turns: Turn[] }) {
  const ref = useRef<HTMLDivElement>(null);
  return (
    <div ref={ref}>
      {turns.map((t) => (
        <TurnView key={t.id} c={c} turn={t} live={false} opener={opener} />
      ))}
      <FindBar container={ref} />
    </div>
  );
}

describe('notices', () => {
  it.each([
    ['an agent turn', agent('Done.', 'Captured **2 files** from Copilot')],
    ['a user turn', user('Go', 'Pre-prompt sent first: **be brief**')],
  ])('in %s are drawn as Markdown', (_name, turn) => {
    const { container } = render(<TurnView c={c} turn={turn} live={false} opener={opener} />);
    const notice = container.querySelector('.turn-notice');
    expect(notice?.textContent).not.toContain('*');
    expect(notice?.querySelector('strong')?.textContent).toMatch(/2 files|be brief/);
  });
});

describe('find in a conversation', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useFindStore.setState({ open: true, query: '' });
  });
  afterEach(() => vi.useRealTimers());

  const find = async (query: string) => {
    act(() => useFindStore.getState().setQuery(query));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(50);
    });
    return screen.getByText((_t, el) => el?.className === 'find-count').textContent;
  };

  it.each([
    { query: 'app.ts', count: '1 of 2', why: 'file references in the answer and a notice' },
    { query: 'the NOTES', count: '1 of 1', why: 'a file link, without regard to case' },
    { query: 'Copy this block', count: 'no matches', why: 'copy buttons are not text' },
    { query: '×', count: 'no matches', why: 'dismiss and close controls are not text' },
  ])('$query: $count ($why)', async ({ query, count }) => {
    render(
      <Conversation
        turns={[
          user('Look at it'),
          agent(
            'See `src/app.ts:12` and [the notes](docs/notes.md).\n\n```ts\nx\n```',
            'Checked `lib/app.ts`',
          ),
        ]}
      />,
    );
    expect(await find(query)).toBe(count);
  });
});
