// The status bar's error and warning totals; each shows only when above zero and opens Problems.

import { useProblemsStore } from './problemsStore';
import { usePanelStore } from '../stores/panelStore';

export default function ProblemCounts() {
  const errors = useProblemsStore((s) => s.errorCount);
  const warnings = useProblemsStore((s) => s.warningCount);
  const open = () => usePanelStore.getState().openProblems();
  return (
    <>
      {errors > 0 && (
        <button className="status-item status-errors" title="Errors (Ctrl+Shift+M)" onClick={open}>
          ⊘ {errors}
        </button>
      )}
      {warnings > 0 && (
        <button
          className="status-item status-warnings"
          title="Warnings (Ctrl+Shift+M)"
          onClick={open}
        >
          ⚠ {warnings}
        </button>
      )}
    </>
  );
}
