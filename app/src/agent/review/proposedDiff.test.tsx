import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ToolStep } from '../types';
import { ProposedDiff, stepEditTexts } from './ProposedDiff';

const step = (tool: string, input: Record<string, unknown>): ToolStep => ({
  id: 's1',
  title: 'Propose',
  kind: 'edit',
  tool,
  status: 'completed',
  input,
});

describe('the diff an edit step proposed', () => {
  it.each([
    ['edit_file', { path: 'a.ts', oldString: 'x', newString: 'y' }, { oldText: 'x', newText: 'y' }],
    ['write_file', { path: 'b.ts', text: 'all new' }, { oldText: '', newText: 'all new' }],
    ['no texts', { path: 'c.ts' }, null],
  ])('%s', (tool, input, want) => {
    expect(stepEditTexts(step(tool, input))).toEqual(want);
  });

  it('draws the old string deleted and the new one added', () => {
    const { container } = render(
      <ProposedDiff
        step={step('edit_file', { path: 'a.ts', oldString: 'old', newString: 'new' })}
      />,
    );
    expect(container.querySelector('.diff-del')?.textContent).toContain('old');
    expect(container.querySelector('.diff-add')?.textContent).toContain('new');
  });
});
