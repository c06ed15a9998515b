// The status bar's branch item: the branch with its ahead and behind counts; a click opens the
// source-control overlay.

import { useEffect } from 'react';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { branchTooltip, useScmStore } from './scmStore';

export default function BranchStatus() {
  const branch = useScmStore((s) => s.branch);
  const root = useWorkspaceStore((s) => s.root);

  // The branch is read whenever a folder opens (and after each file change, by the listener).
  useEffect(() => {
    void useScmStore.getState().refreshBranch();
  }, [root]);

  if (!branch) return null;
  return (
    <button
      className="status-item status-branch"
      title={branchTooltip(branch)}
      onClick={() => useScmStore.getState().openPanel()}
    >
      ⑂ {branch.name}
      {branch.ahead > 0 && ` ↑${branch.ahead}`}
      {branch.behind > 0 && ` ↓${branch.behind}`}
    </button>
  );
}
