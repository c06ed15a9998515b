import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Slot, SLOT_FILES } from './slots';

describe('view slots', () => {
  it('every slot file is in the list the bundler loads from', () => {
    const source = readFileSync(
      resolve(dirname(fileURLToPath(import.meta.url)), 'slots.tsx'),
      'utf8',
    );
    const globList = source.slice(source.indexOf('import.meta.glob'), source.indexOf(']);'));
    for (const file of Object.values(SLOT_FILES)) expect(globList).toContain(`'${file}'`);
    expect(globList.match(/'\.\.\/[^']+'/g)).toHaveLength(Object.keys(SLOT_FILES).length);
  });

  it('shows the placeholder while no view is plugged in', () => {
    render(<Slot name="cost" placeholder={<p>nothing spent yet</p>} />);
    expect(screen.getByText('nothing spent yet')).toBeTruthy();
  });
});
