// The part of the Copilot store the workbench frame and the agent panel rely on: whether the column
// is open, which page overlays are showing, whether the native pane exists, and who places it. The
// docked pane is a native view above the page, so while any overlay is announced the pane must be
// parked off-screen (the pane's own placement logic reads `parked`).

import { create } from 'zustand';
import { copilot, type CopilotBounds } from '../ipc/commands';
import { useDiagStore } from './diagStore';

// Safe mode runs without the Copilot pane.
const paneAllowed = () => useDiagStore.getState().mode !== 'safe';

/** Where a parked pane goes: far off to the left, its size kept. */
export const PARKED_X = -20000;
const PANE_WIDTH = 460;

interface CopilotState {
  open: boolean;
  overlays: string[];
  /** The native pane exists (it may be parked). */
  native: boolean;
  opening: boolean;
  /** Who places the pane: the workbench column, or a claimant such as the agent stage. */
  owner: string;
  sentBounds: CopilotBounds | null;
  error: string | null;
  setOverlay(name: string, shown: boolean): void;
  togglePane(): void;
  openPane(): void;
  closePane(): void;
  claim(owner: string): void;
  unclaim(owner: string): void;
  /** Makes the pane exist: opened at the right edge so its page loads, placed later by its owner. */
  ensurePane(): Promise<boolean>;
  /** Places the pane for `owner` at `bounds`, or parks it with null; nothing for another owner. */
  place(owner: string, bounds: CopilotBounds | null): Promise<void>;
}

const rounded = (b: CopilotBounds): CopilotBounds => ({
  x: Math.round(b.x),
  y: Math.round(b.y),
  width: Math.max(1, Math.round(b.width)),
  height: Math.max(1, Math.round(b.height)),
});

const sameBounds = (a: CopilotBounds | null, b: CopilotBounds) =>
  !!a && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

function rightEdge(): CopilotBounds {
  const width = Math.max(1, Math.min(window.innerWidth || PANE_WIDTH, PANE_WIDTH));
  return {
    x: (window.innerWidth || width) - width,
    y: 0,
    width,
    height: window.innerHeight || 900,
  };
}

const LOAD_POLL_MS = 400;
const LOAD_LIMIT_MS = 45_000;

const saysSignedIn = (raw: unknown) => {
  const text = typeof raw === 'string' ? raw.trim().replace(/^"|"$/g, '') : '';
  return text === 'yes' || text === 'no';
};

/**
 * A pane opened on screen only so that its page loads: once the page answers the sign-in question
 * (or 45 s have passed) it is parked again, unless someone has claimed or shown it meanwhile.
 */
async function parkOnceLoaded(): Promise<void> {
  const started = Date.now();
  const store = useCopilotStore;
  while (store.getState().native && Date.now() - started < LOAD_LIMIT_MS) {
    const answer = await copilot.signedIn().catch(() => null);
    if (saysSignedIn(answer)) break;
    await new Promise((done) => setTimeout(done, LOAD_POLL_MS));
  }
  const s = store.getState();
  if (s.native && s.owner === 'workbench' && !s.open) await s.place('workbench', null);
}

export const useCopilotStore = create<CopilotState>((set, get) => ({
  open: false,
  overlays: [],
  native: false,
  opening: false,
  owner: 'workbench',
  sentBounds: null,
  error: null,
  setOverlay: (name, shown) =>
    set((s) => {
      const has = s.overlays.includes(name);
      if (shown === has) return s;
      return { overlays: shown ? [...s.overlays, name] : s.overlays.filter((o) => o !== name) };
    }),
  togglePane: () => set((s) => ({ open: !s.open && paneAllowed() })),
  openPane: () => set({ open: paneAllowed() }),
  closePane: () => set({ open: false }),
  claim: (owner) => set({ owner }),
  unclaim: (owner) => {
    if (get().owner === owner) set({ owner: 'workbench' });
  },
  ensurePane: async () => {
    if (!paneAllowed()) return false;
    if (get().native) return true;
    if (get().opening) return false;
    const bounds = rounded(rightEdge());
    set({ opening: true, error: null });
    try {
      await copilot.open(bounds);
      set({ native: true, opening: false, sentBounds: bounds });
      void parkOnceLoaded();
      return true;
    } catch (e) {
      set({ opening: false, error: `Could not open the Copilot pane: ${String(e)}` });
      return false;
    }
  },
  place: async (owner, bounds) => {
    const s = get();
    if (!s.native || s.owner !== owner) return;
    const base = bounds ?? { ...(s.sentBounds ?? rightEdge()), x: PARKED_X };
    const next = rounded(base);
    if (sameBounds(s.sentBounds, next)) return;
    set({ sentBounds: next });
    await copilot.setBounds(next).catch(() => undefined);
  },
}));

/** True while any page overlay is up: the docked pane must not cover it. */
export const paneParked = (s: Pick<CopilotState, 'overlays'>) => s.overlays.length > 0;
