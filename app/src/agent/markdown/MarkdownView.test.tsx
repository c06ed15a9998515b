import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MarkdownView } from './MarkdownView';

afterEach(() => {
  vi.useRealTimers();
});

describe('MarkdownView', () => {
  it('draws the blocks as elements and never as markup', () => {
    const { container } = render(
      <MarkdownView
        className="answer"
        text={
          '# Title\n\n<img src=x onerror=alert(1)>\n\n- [x] done\n\n| a |\n|---|\n| **b** |\n\n> quoted\n\n---'
        }
      />,
    );
    const root = container.firstElementChild!;
    expect(root.className).toBe('md answer');
    expect(root.querySelector('h1')!.textContent).toBe('Title');
    expect(root.querySelector('img')).toBeNull();
    expect(root.querySelector('p')!.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(root.querySelector<HTMLInputElement>('li input[type=checkbox]')!.checked).toBe(true);
    expect(root.querySelector('td strong')!.textContent).toBe('b');
    expect(root.querySelector('blockquote')!.textContent).toBe('quoted');
    expect(root.querySelector('hr')).not.toBeNull();
  });

  it('opens web links in a new window without a referrer and leaves other schemes as text', () => {
    render(<MarkdownView text="[web](https://example.com) [bad](javascript:alert(1))" />);
    const web = screen.getByText('web').closest('a')!;
    expect(web.getAttribute('href')).toBe('https://example.com');
    expect(web.getAttribute('target')).toBe('_blank');
    expect(web.getAttribute('rel')).toBe('noopener noreferrer');
    expect(screen.getByText('bad').closest('a')).toBeNull();
    expect(document.querySelectorAll('a')).toHaveLength(1);
  });

  it('draws file references as buttons that open through the opener', async () => {
    const opener = vi.fn().mockResolvedValueOnce(true).mockResolvedValueOnce(false);
    render(
      <MarkdownView text="See `src/app.ts:12` and [the notes](docs/notes.md)." opener={opener} />,
    );
    const code = screen.getByTitle('Open src/app.ts at line 12');
    expect(code.tagName).toBe('BUTTON');
    await act(async () => fireEvent.click(code));
    expect(opener).toHaveBeenLastCalledWith({ path: 'src/app.ts', line: 12, col: null });
    expect(code.className).not.toContain('missing');

    const link = screen.getByTitle('Open docs/notes.md');
    await act(async () => fireEvent.click(link));
    expect(link.className).toContain('md-file--missing');
    expect(link.getAttribute('title')).toBe('docs/notes.md is not in this workspace');
  });

  it('without an opener file references are plain code', () => {
    render(<MarkdownView text="`src/app.ts`" />);
    expect(screen.queryByRole('button')).toBeNull();
    expect(screen.getByText('src/app.ts').tagName).toBe('CODE');
  });

  it('code blocks name their language and copy their text, showing "Copied" for a moment', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<MarkdownView text={'```\nplain\n```\n```py\nprint(1)\n```'} />);
    expect([...document.querySelectorAll('.md-code-lang')].map((e) => e.textContent)).toEqual([
      'text',
      'py',
    ]);
    const copy = screen.getAllByTitle('Copy this block')[1];
    await act(async () => fireEvent.click(copy));
    expect(writeText).toHaveBeenCalledWith('print(1)');
    expect(copy.textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(1199));
    expect(copy.textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(1));
    expect(copy.textContent).toBe('Copy');
  });
});

describe('MarkdownView links holding file references', () => {
  it.each([
    ['a file link', '[`src/a.ts:2`](src/b.ts)', { path: 'src/b.ts', line: null, col: null }],
    ['a web link', '[`src/a.ts:2`](https://example.com)', null],
  ])('%s draws one control and a click opens once', async (_name, text, ref) => {
    const opener = vi.fn().mockResolvedValue(true);
    const { container } = render(<MarkdownView text={text} opener={opener} />);
    expect(container.querySelectorAll('button')).toHaveLength(ref ? 1 : 0);
    expect(container.querySelector('code')!.textContent).toBe('src/a.ts:2');
    await act(async () => fireEvent.click(container.querySelector('code')!));
    expect(opener.mock.calls).toEqual(ref ? [[ref]] : []);
  });
});
