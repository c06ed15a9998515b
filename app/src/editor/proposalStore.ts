// An agent's pending edit of a file, as the editor draws it. The conversation store fills this
// with the pending edits of its conversations and answers Apply and Reject.

import { create } from 'zustand';

export interface Proposal {
  path: string;
  oldText: string;
  newText: string;
  reason: string;
  requestId: string;
  accept(): void;
  reject(): void;
}

interface ProposalState {
  byPath: Record<string, Proposal>;
  propose(proposal: Proposal): void;
  withdraw(path: string): void;
}

export const useProposalStore = create<ProposalState>((set) => ({
  byPath: {},
  propose: (proposal) => set((s) => ({ byPath: { ...s.byPath, [proposal.path]: proposal } })),
  withdraw: (path) =>
    set((s) => {
      const byPath = { ...s.byPath };
      delete byPath[path];
      return { byPath };
    }),
}));
