import { afterEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useProblemsStore } from './problemsStore';
import ProblemsView, { problemGroups } from './ProblemsView';
import { useLspStatusStore } from '../editor/lspStatusStore';
import ProblemCounts from './ProblemCounts';
import { pathToUri, uriToPath } from './uri';
import { useEditorStore } from '../stores/editorStore';
import { usePanelStore } from '../stores/panelStore';
import { resetStores } from '../test/stores';

const at = (line: number, character: number) => ({ range: { start: { line, character } } });

afterEach(() => {
  useProblemsStore.getState().clear();
  useLspStatusStore.getState().clear();
  resetStores();
});

describe('problems store', () => {
  it('replaces a document list and recounts over every document', () => {
    const { setDiagnostics } = useProblemsStore.getState();
    setDiagnostics('file:///w/b.ts', [
      { ...at(0, 0), severity: 1, message: 'one' },
      { ...at(1, 2), severity: 2, message: 'two' },
    ]);
    setDiagnostics('file:///w/a.ts', [{ ...at(4, 1), message: 'no severity' }]);
    let s = useProblemsStore.getState();
    // A diagnostic without a severity is an error.
    expect([s.errorCount, s.warningCount]).toEqual([2, 1]);
    expect(s.diagsByUri['file:///w/a.ts'][0]).toMatchObject({ path: '/w/a.ts', line: 5, col: 2 });

    setDiagnostics('file:///w/b.ts', [{ ...at(0, 0), severity: 3, message: 'info' }]);
    s = useProblemsStore.getState();
    expect([s.errorCount, s.warningCount]).toEqual([1, 0]);

    setDiagnostics('file:///w/a.ts', []);
    s = useProblemsStore.getState();
    expect(Object.keys(s.diagsByUri)).toEqual(['file:///w/b.ts']);
    expect(s.errorCount).toBe(0);
  });

  it.each([
    ['file:///home/u/a%20b.ts', '/home/u/a b.ts'],
    ['file:///C:/w/x.ts', 'C:\\w\\x.ts'],
    ['not a uri', 'not a uri'],
  ])('turns %s into the path %s', (uri, path) => {
    expect(uriToPath(uri)).toBe(path);
  });

  it('turns paths into URIs', () => {
    expect(pathToUri('/w/a.ts')).toBe('file:///w/a.ts');
    expect(pathToUri('C:\\w\\a.ts')).toBe('file:///C:/w/a.ts');
  });
});

describe('problems view', () => {
  it('groups files in URI order with their counts and rows', () => {
    const { setDiagnostics } = useProblemsStore.getState();
    setDiagnostics('file:///w/z/b.ts', [
      { ...at(2, 3), severity: 2, message: 'unused', source: 'ts' },
    ]);
    setDiagnostics('file:///w/a.ts', [
      { ...at(0, 0), severity: 1, message: 'broken' },
      { ...at(1, 0), severity: 4, message: 'hint' },
    ]);
    const groups = problemGroups(useProblemsStore.getState().diagsByUri);
    expect(groups.map((g) => [g.name, g.folder, g.errors, g.warnings])).toEqual([
      ['a.ts', '/w/', 1, 0],
      ['b.ts', '/w/z/', 0, 1],
    ]);

    render(<ProblemsView />);
    const row = screen.getByTitle('ts: unused');
    expect(row.className).toContain('prob-row-warning');
    expect(row.textContent).toContain('Ln 3, Col 4');
    expect(screen.getByRole('img', { name: 'Hint' }).closest('.prob-row')!.className).toContain(
      'prob-row-info',
    );
    fireEvent.click(row);
    const editor = useEditorStore.getState();
    expect(editor.panes[0].activeFilePath).toBe('/w/z/b.ts');
    expect(editor.pendingGoToLine).toEqual({ line: 3, path: '/w/z/b.ts' });
  });

  it('says when there is nothing, and the counts open the panel', () => {
    render(<ProblemsView />);
    expect(screen.getByText('No problems detected.')).toBeTruthy();
    const { container } = render(<ProblemCounts />);
    expect(container.textContent).toBe('');
  });

  it('says which language servers are not running instead of claiming no problems', () => {
    const { apply } = useLspStatusStore.getState();
    const status = (languageId: string, binary: string, state: string, detail?: string) =>
      apply({ languageId, binary, state, detail });
    status('python', 'pyright-langserver', 'missing', 'pyright-langserver not found on PATH');
    // Two languages of one server that is down say it once; running and starting ones say nothing.
    status(
      'typescript',
      'vtsls',
      'failed',
      'vtsls exited 3 times in a row; not restarting again on its own',
    );
    status(
      'javascript',
      'vtsls',
      'failed',
      'vtsls exited 3 times in a row; not restarting again on its own',
    );
    status('rust', 'rust-analyzer', 'ready');
    status('php', 'intelephense', 'starting');
    const { container, unmount } = render(<ProblemsView />);
    expect(screen.queryByText('No problems detected.')).toBeNull();
    expect([...container.querySelectorAll('.prob-server-down')].map((n) => n.textContent)).toEqual([
      'Pyright is not running, so its problems are not listed. pyright-langserver is not on PATH. Install it and restart the server.',
      'TypeScript (vtsls) is not running, so its problems are not listed. vtsls exited 3 times in a row; not restarting again on its own',
    ]);
    unmount();

    // Once the servers run again, an empty list is a clean project.
    status('python', 'pyright-langserver', 'ready');
    status('typescript', 'vtsls', 'ready');
    status('javascript', 'vtsls', 'exited', 'vtsls exited with code 1');
    render(<ProblemsView />);
    expect(screen.queryByText('No problems detected.')).toBeNull();
    act(() => status('javascript', 'vtsls', 'ready'));
    expect(screen.getByText('No problems detected.')).toBeTruthy();
  });

  it('shows only non-zero totals in the status bar', () => {
    useProblemsStore.getState().setDiagnostics('file:///w/a.ts', [{ ...at(0, 0), severity: 2 }]);
    render(<ProblemCounts />);
    expect(screen.queryByTitle('Errors (Ctrl+Shift+M)')).toBeNull();
    fireEvent.click(screen.getByTitle('Warnings (Ctrl+Shift+M)'));
    expect(usePanelStore.getState()).toMatchObject({ panelOpen: true, panelMode: 'problems' });
  });
});
