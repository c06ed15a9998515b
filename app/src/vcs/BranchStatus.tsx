// The status bar's branch item: the branch with its ahead and behind counts; a click opens the
// source-control overlay. Without a branch, why source control is off, when the program says.

import { useEffect } from 'react';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { branchTooltip, useScmStore } from './scmStore';
import './vcs.css';

export default function BranchStatus() {
  const branch = useScmStore((s) => s.branch);
  const offReason = useScmStore((s) => s.offReason);
  const root = useWorkspaceStore((s) => s.root);

  // The branch is read whenever a folder opens (and after each file change, by the listener).
  useEffect(() => {
    void useScmStore.getState().refreshBranch();
  }, [root]);

  if (!branch) {
    // A repository that would reach outside the folder is not used; the item says why.
    if (!offReason) return null;
    return (
      <span className="status-item status-branch-off" title={offReason}>
        ⑂ {offReason}
      </span>
    );
  }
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
