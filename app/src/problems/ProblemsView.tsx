// The bottom panel's Problems mode: every file with diagnostics, grouped and sorted by URI.

import { useProblemsStore, type Problem, type Severity } from './problemsStore';
import { useEditorStore } from '../stores/editorStore';
import {
  serverName,
  statusView,
  useLspStatusStore,
  type LspServerStatus,
} from '../editor/lspStatusStore';
import './problems.css';

const ICONS: Record<Severity, { glyph: string; label: string; kind: string }> = {
  1: { glyph: '⊘', label: 'Error', kind: 'error' },
  2: { glyph: '⚠', label: 'Warning', kind: 'warning' },
  3: { glyph: 'ℹ', label: 'Info', kind: 'info' },
  4: { glyph: '·', label: 'Hint', kind: 'info' },
};

export interface ProblemGroup {
  uri: string;
  name: string;
  folder: string;
  errors: number;
  warnings: number;
  problems: Problem[];
}

/** Files with at least one diagnostic, in URI order, with their name, folder and counts. */
export function problemGroups(byUri: Record<string, Problem[]>): ProblemGroup[] {
  return Object.keys(byUri)
    .filter((uri) => byUri[uri].length > 0)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((uri) => {
      const problems = byUri[uri];
      const path = problems[0].path;
      const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
      return {
        uri,
        name: cut >= 0 ? path.slice(cut + 1) : path,
        folder: cut >= 0 ? path.slice(0, cut + 1) : '',
        errors: problems.filter((p) => p.severity === 1).length,
        warnings: problems.filter((p) => p.severity === 2).length,
        problems,
      };
    });
}

/**
 * One line per language server that is not running: its files' problems cannot show, so an empty
 * list must not read as a clean project.
 */
export function serversNotRunning(byLanguage: Record<string, LspServerStatus>): string[] {
  const lines = new Set<string>();
  for (const status of Object.values(byLanguage)) {
    const view = statusView(status);
    if (view.tone !== 'bad') continue;
    const name = serverName(status.binary);
    lines.add(`${name} is not running, so its problems are not listed. ${view.detail}`);
  }
  return [...lines].sort();
}

function openProblem(p: Problem): void {
  const editor = useEditorStore.getState();
  editor.requestOpen(p.path);
  editor.goToLine(p.line, p.path);
}

function ProblemRow({ problem }: { problem: Problem }) {
  const icon = ICONS[problem.severity];
  return (
    <div
      className={`prob-row prob-row-${icon.kind}`}
      role="button"
      tabIndex={0}
      title={problem.source ? `${problem.source}: ${problem.message}` : problem.message}
      onClick={() => openProblem(problem)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') openProblem(problem);
      }}
    >
      <span className="prob-icon" role="img" aria-label={icon.label}>
        {icon.glyph}
      </span>
      <span className="prob-message">{problem.message}</span>
      <span className="prob-pos">
        Ln {problem.line}, Col {problem.col}
      </span>
    </div>
  );
}

export default function ProblemsView() {
  const byUri = useProblemsStore((s) => s.diagsByUri);
  const servers = useLspStatusStore((s) => s.byLanguage);
  const groups = problemGroups(byUri);
  const down = serversNotRunning(servers);
  const notices = down.map((line) => (
    <div key={line} className="prob-server-down" role="status">
      {line}
    </div>
  ));
  if (groups.length === 0 && down.length === 0)
    return <div className="panel-empty prob-empty">No problems detected.</div>;
  return (
    <div className="problems-view" aria-label="Problems">
      {notices}
      {groups.map((g) => (
        <section key={g.uri} className="prob-group">
          <div className="prob-file">
            <span className="prob-file-name">{g.name}</span>
            <span className="prob-file-folder">{g.folder}</span>
            {g.errors > 0 && <span className="prob-count prob-count-error">{g.errors}</span>}
            {g.warnings > 0 && <span className="prob-count prob-count-warning">{g.warnings}</span>}
          </div>
          {g.problems.map((p, i) => (
            <ProblemRow key={i} problem={p} />
          ))}
        </section>
      ))}
    </div>
  );
}
