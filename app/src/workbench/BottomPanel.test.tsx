import { act, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { usePanelStore } from '../stores/panelStore';
import { useProblemsStore } from '../problems/problemsStore';
import { BottomPanel } from './BottomPanel';

const diag = (severity: number) => ({
  range: { start: { line: 0, character: 0 }, end: { line: 0, character: 1 } },
  severity,
  message: 'm',
});

describe('Problems mode tab', () => {
  beforeEach(() => {
    resetStores();
    installFakeBridge({});
    usePanelStore.setState({ panelOpen: true });
  });

  it.each([
    { name: 'nothing', severities: [], label: 'Problems', errors: null, warnings: null },
    {
      name: 'infos and hints only',
      severities: [3, 4],
      label: 'Problems',
      errors: null,
      warnings: null,
    },
    { name: 'errors only', severities: [1, 1], label: 'Problems (2)', errors: '2', warnings: null },
    { name: 'warnings only', severities: [2], label: 'Problems (1)', errors: null, warnings: '1' },
    { name: 'both', severities: [1, 2, 2, 3], label: 'Problems (3)', errors: '1', warnings: '2' },
  ])('$name', ({ severities, label, errors, warnings }) => {
    useProblemsStore.getState().setDiagnostics('file:///w/a.ts', severities.map(diag));
    render(<BottomPanel />);
    const tab = screen.getByRole('tab', { name: /^Problems/ });
    const badge = (cls: string) => tab.querySelector(`.panel-badge.${cls}`)?.textContent ?? null;
    expect(tab.firstChild?.textContent).toBe(label);
    expect(badge('errors')).toBe(errors);
    expect(badge('warnings')).toBe(warnings);
  });

  it('follows the diagnostics as they change', () => {
    render(<BottomPanel />);
    act(() => useProblemsStore.getState().setDiagnostics('file:///w/a.ts', [diag(1)]));
    expect(screen.getByRole('tab', { name: /^Problems/ }).firstChild?.textContent).toBe(
      'Problems (1)',
    );
    act(() => useProblemsStore.getState().setDiagnostics('file:///w/a.ts', []));
    expect(screen.getByRole('tab', { name: /^Problems/ }).textContent).toBe('Problems');
  });
});
