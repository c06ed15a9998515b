// Whether the Copilot pane has said it is signed in, for the kickoff's Copilot and Tolvar choices.
// A check that fails counts as unknown: the pane may not have loaded yet.

import { create } from 'zustand';
import { copilot } from '../../ipc/commands';
import { readSignedIn } from '../../copilot/steps/readings';
import type { SignedIn } from './blockers';

interface ReadinessState {
  signedIn: SignedIn;
  probe(): Promise<void>;
}

export { readSignedIn };

export const useReadinessStore = create<ReadinessState>((set) => ({
  signedIn: 'unknown',
  probe: async () => {
    let signedIn: SignedIn = 'unknown';
    try {
      signedIn = readSignedIn(await copilot.signedIn());
    } catch {
      signedIn = 'unknown';
    }
    set({ signedIn });
  },
}));

export const PROBE_EVERY_MS = 2000;
