// The Copilot pane as the page sees it: whether the column is shown, whether the native pane
// exists and where it was last put, who places it (the workbench column or a claimant such as the
// agent stage), which conversations need it alive, and the "Send to Copilot" flow. The pane is a
// native view above the page, so while any page overlay is announced it is parked off-screen.

import { create } from 'zustand';
import { copilot, diag, type CopilotBounds } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { logEvent, logFailure } from '../ipc/devlog';
import { useDiagStore } from '../stores/diagStore';
import { forgetAcceptedTypes } from './acceptedTypes';
import { readSignedIn } from './steps/readings';
import { copyText } from '../diag/clipboard';
import { useSettingsStore } from '../settings/settingsStore';
import type { SendContext } from './gather';
import {
  PARKED_X,
  clampWidth,
  MIN_WIDTH,
  parked,
  rightEdge,
  rounded,
  sameBounds,
} from './placement';
import type { SendOutcome } from './send';

// Gathering and sending load with their first use, outside the start-up bundle.
const sendFlow = () => import('./send');
const gathering = () => Promise.all([import('./gather'), import('./gatherEditor')]);

export { PARKED_X } from './placement';

// Safe mode runs without the Copilot pane.
const paneAllowed = () => useDiagStore.getState().mode !== 'safe';

const WIDTH_KEY = 'qor.copilot.width';
const DEFAULT_WIDTH = 460;
export const WORKBENCH = 'workbench';

export const LOAD_POLL_MS = 400;
export const LOAD_LIMIT_MS = 45_000;
export const IDLE_CLOSE_MS = 5 * 60_000;
const OPENING_POLL_MS = 50;
const OPENING_POLLS = 200;

export type SignedIn = 'yes' | 'no' | 'unknown';

export interface CopilotNotice {
  kind: 'ok' | 'error';
  text: string;
  /** For an error: whether the text went to the clipboard; null when nothing was copied. */
  copied: boolean | null;
}

/** What a waiting send is waiting for, as the column words it. */
export type WaitState = 'no-control' | 'no-bridge' | 'busy' | null;

export interface CopilotState {
  /** The column is shown. */
  open: boolean;
  /** The native pane exists (it may be parked). */
  native: boolean;
  /** The pane has opened at least once since the page loaded (the diagnostic mark is set). */
  everOpened: boolean;
  opening: boolean;
  url: string;
  width: number;
  sentBounds: CopilotBounds | null;
  /** The pane is on screen only so that its page loads; placement waits. */
  loading: boolean;
  overlays: string[];
  owner: string;
  /** Conversations that need the pane alive. */
  holds: string[];
  signedIn: SignedIn | null;
  signedInAt: number | null;
  lastResult: string | null;
  lastResultAt: number | null;
  lastSentText: string | null;
  sending: boolean;
  gathering: boolean;
  waiting: boolean;
  waitState: WaitState;
  waitAbort: AbortController | null;
  /** Whether the pane's DevTools layer takes uploads; null until an attach has told. */
  cdpAvailable: boolean | null;
  sendNote: string | null;
  notice: CopilotNotice | null;
  /** The context about to be sent, shown in the preview. */
  preview: SendContext | null;
  /** A failed open, for the stage that shows it. */
  error: string | null;
  /** Why the pane's page could not load; the pane stays parked until it is loaded again. */
  loadError: string | null;

  openPane(): void;
  closePane(): Promise<void>;
  togglePane(): void;
  setWidth(width: number): void;
  setOverlay(name: string, shown: boolean): void;
  claim(owner: string): void;
  unclaim(owner: string): void;
  hold(conversationId: string): void;
  release(conversationId: string): void;
  /** Makes the pane exist for a turn: opened at the right edge so its page loads, then parked. */
  ensurePane(): Promise<boolean>;
  /** Waits until the page answers whether it is signed in, showing a parked pane meanwhile. */
  ensureLoaded(): Promise<void>;
  probeSignedIn(): Promise<SignedIn>;
  /** The column's placement: its rectangle when visible, else null, which parks the pane. */
  sync(rect: CopilotBounds | null): Promise<void>;
  /** Places the pane for `owner` at `bounds`, or parks it with null; nothing for another owner. */
  place(owner: string, bounds: CopilotBounds | null): Promise<void>;
  requestSend(): Promise<void>;
  cancelPreview(): void;
  cancelWait(): void;
  confirmSend(): Promise<void>;
  send(ctx: SendContext): Promise<void>;
  /** A message left in Copilot's box for the person to send. */
  reportComposed(result: string): void;
  applyInsertResult(payload: unknown): void;
  dismissNotice(): void;
  /** The pane's page could not load: the notice line says why and the pane is parked. */
  loadFailed(message: string): Promise<void>;
  /** Takes the shell's word on whether the pane exists. */
  adoptState(state: { open: boolean; url: string }): void;
}

function storedWidth(): number {
  try {
    const n = Number(window.localStorage.getItem(WIDTH_KEY));
    return Number.isFinite(n) && n >= MIN_WIDTH ? n : DEFAULT_WIDTH;
  } catch {
    return DEFAULT_WIDTH;
  }
}

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

export const useCopilotStore = create<CopilotState>((set, get) => {
  /** Where the pane stands while its page loads, or null when it is not loading on screen. */
  let loadingAt: CopilotBounds | null = null;
  /** Where a loading pane goes: its place, or parked while an overlay is up. */
  const loadingBounds = (edge: CopilotBounds) => (get().overlays.length > 0 ? parked(edge) : edge);

  /** Opens the pane at `bounds`; false when the open failed (the notice says why). */
  const openAt = async (bounds: CopilotBounds): Promise<boolean> => {
    set({ opening: true, error: null, loadError: null });
    try {
      await copilot.open(bounds);
      forgetAcceptedTypes();
      if (!get().everOpened)
        diag.mark('copilot pane opened').catch(logFailure('diag', 'mark the opened Copilot pane'));
      set({ native: true, everOpened: true, opening: false, sentBounds: bounds });
      // The page may have failed before the open was answered.
      if (get().loadError) await sendBounds(parked(bounds));
      return true;
    } catch (e) {
      const text = `Could not open the Copilot pane: ${errorText(e)}`;
      logEvent('copilot', 'error', text);
      set({ opening: false, error: text, notice: { kind: 'error', text, copied: null } });
      return false;
    }
  };

  const sendBounds = async (next: CopilotBounds) => {
    if (sameBounds(get().sentBounds, next)) return;
    set({ sentBounds: next });
    await copilot.setBounds(next).catch((e: unknown) => {
      const text = `Could not place the Copilot pane: ${errorText(e)}`;
      logEvent('copilot', 'error', text);
      set({ notice: { kind: 'error', text, copied: null } });
    });
  };

  /** Opens on screen at the right edge so the page loads, then parks it (unless placed since). */
  const openParked = async (): Promise<boolean> => {
    const s = get();
    const edge = rounded(rightEdge(s.width));
    if (!(await openAt(loadingBounds(edge)))) return false;
    await loadOnScreen(edge);
    return true;
  };

  /**
   * Keeps the pane at `edge` (parked under any overlay) until its page answers or fails, then
   * parks it unless it was placed elsewhere meanwhile.
   */
  const loadOnScreen = async (edge: CopilotBounds) => {
    loadingAt = edge;
    set({ loading: true });
    await waitForPage();
    loadingAt = null;
    set({ loading: false });
    const after = get();
    if (after.native && sameBounds(after.sentBounds, edge)) await sendBounds(parked(edge));
  };

  /** Asks signed-in every 400 ms until the page answers, fails to load, or 45 s pass. */
  const waitForPage = async () => {
    const started = Date.now();
    for (;;) {
      const answer = await get().probeSignedIn();
      if (answer !== 'unknown') {
        logEvent('copilot', 'info', `the Copilot page is up (signed in: ${answer})`);
        return;
      }
      if (!get().native || get().loadError || Date.now() - started >= LOAD_LIMIT_MS) break;
      await sleep(LOAD_POLL_MS);
    }
    if (get().native && !get().loadError)
      logEvent(
        'copilot',
        'warn',
        `the Copilot page did not come up within ${LOAD_LIMIT_MS / 1000}s`,
      );
  };

  return {
    open: false,
    native: false,
    everOpened: false,
    opening: false,
    url: '',
    width: storedWidth(),
    sentBounds: null,
    loading: false,
    overlays: [],
    owner: WORKBENCH,
    holds: [],
    signedIn: null,
    signedInAt: null,
    lastResult: null,
    lastResultAt: null,
    lastSentText: null,
    sending: false,
    gathering: false,
    waiting: false,
    waitState: null,
    waitAbort: null,
    cdpAvailable: null,
    sendNote: null,
    notice: null,
    preview: null,
    error: null,
    loadError: null,

    openPane: () => set((s) => ({ open: paneAllowed(), error: s.open ? s.error : null })),
    closePane: async () => {
      set({ open: false });
      const s = get();
      if (!s.native) return;
      if (s.holds.length > 0) {
        logEvent(
          'copilot',
          'info',
          `column closed; the pane stays open for ${s.holds.length} conversation(s)`,
        );
        await s.place(s.owner, null);
        return;
      }
      // A claimant such as the agent stage still shows it; it parks it when it lets go.
      if (s.owner !== WORKBENCH) return;
      await closeNative();
    },
    togglePane: () => {
      if (get().open) void get().closePane();
      else get().openPane();
    },
    setWidth: (width) => {
      const next = clampWidth(width, window.innerWidth);
      set({ width: next });
      try {
        window.localStorage.setItem(WIDTH_KEY, String(next));
      } catch {
        // Only the next start's width is lost.
      }
    },
    setOverlay: (name, shown) => {
      set((s) => {
        const has = s.overlays.includes(name);
        if (shown === has) return s;
        return { overlays: shown ? [...s.overlays, name] : s.overlays.filter((o) => o !== name) };
      });
      // A pane shown only so that its page loads follows the overlays itself: no placement
      // moves it meanwhile.
      const edge = loadingAt;
      if (edge && get().native && !get().loadError) void sendBounds(loadingBounds(edge));
    },
    claim: (owner) => set({ owner }),
    unclaim: (owner) => {
      if (get().owner === owner) set({ owner: WORKBENCH });
    },
    hold: (id) => set((s) => (s.holds.includes(id) ? s : { holds: [...s.holds, id] })),
    release: (id) => set((s) => ({ holds: s.holds.filter((h) => h !== id) })),

    ensurePane: async () => {
      if (!paneAllowed()) return false;
      if (get().native) {
        await get().ensureLoaded();
        return true;
      }
      if (get().opening) {
        for (let i = 0; i < OPENING_POLLS && get().opening; i++) await sleep(OPENING_POLL_MS);
        return get().native;
      }
      return openParked();
    },
    ensureLoaded: async () => {
      const s = get();
      if (!s.native || s.loading) return;
      if (s.loadError) {
        // A page that failed to load is loaded again for whoever needs it now.
        set({ loadError: null });
        const state = await copilot.state().catch(() => null);
        if (state?.url) await copilot.navigate(state.url).catch(() => null);
      } else if ((await s.probeSignedIn()) !== 'unknown') return;
      const shown = get().sentBounds;
      const wasParked = !shown || shown.x === PARKED_X;
      if (!wasParked) {
        set({ loading: true });
        await waitForPage();
        set({ loading: false });
        return;
      }
      logEvent(
        'copilot',
        'info',
        'the pane was parked and its page had not loaded — showing it until it does',
      );
      const edge = rounded(rightEdge(get().width));
      await sendBounds(loadingBounds(edge));
      await loadOnScreen(edge);
    },
    probeSignedIn: async () => {
      const answer = readSignedIn(await copilot.signedIn().catch(() => null));
      set({ signedIn: answer, signedInAt: Date.now() });
      return answer;
    },

    sync: async (rect) => {
      const s = get();
      if (s.owner !== WORKBENCH || s.loading) return;
      if (!s.native) {
        // A failed open is tried again when the column is opened again, not on every frame.
        if (!s.open || s.opening || s.error || !paneAllowed()) return;
        if (rect) await openAt(rounded(rect));
        else await openParked();
        return;
      }
      await s.place(WORKBENCH, rect);
    },
    place: async (owner, bounds) => {
      const s = get();
      if (!s.native || s.owner !== owner) return;
      // A page that failed to load shows nothing worth covering the window with.
      const shown = bounds && !s.loadError ? rounded(bounds) : null;
      await sendBounds(shown ?? parked(s.sentBounds ?? rightEdge(s.width)));
    },

    requestSend: async () => {
      const s = get();
      if (s.sending || s.gathering) return;
      s.openPane();
      set({ gathering: true, notice: null });
      let ctx: SendContext;
      let nothingToSend: (ctx: SendContext) => string | null;
      try {
        const [gather, editor] = await gathering();
        nothingToSend = gather.nothingToSend;
        ctx = await editor.gatherFromEditor(get().native);
      } catch (e) {
        set({
          gathering: false,
          notice: { kind: 'error', text: `The send failed: ${errorText(e)}`, copied: null },
        });
        return;
      } finally {
        set({ gathering: false });
      }
      const nothing = nothingToSend(ctx);
      if (nothing) {
        set({ notice: { kind: 'error', text: nothing, copied: null } });
        return;
      }
      if (useSettingsStore.getState().settings.copilotAutoSend) await get().send(ctx);
      else set({ preview: ctx });
    },
    cancelPreview: () => set({ preview: null }),
    cancelWait: () => get().waitAbort?.abort(),
    confirmSend: async () => {
      const ctx = get().preview;
      if (!ctx) return;
      set({ preview: null });
      await get().send(ctx);
    },
    send: async (ctx) => {
      if (get().sending) return;
      const abort = new AbortController();
      set({ sending: true, sendNote: null, notice: null, waitAbort: abort, lastSentText: null });
      let outcome: SendOutcome;
      try {
        outcome = await (await sendFlow()).runSend(ctx, abort.signal);
      } catch (e) {
        outcome = { kind: 'error', text: `The send failed: ${errorText(e)}` };
      }
      set({ sending: false, waiting: false, waitState: null, waitAbort: null });
      await applyOutcome(outcome);
    },
    reportComposed: (result) =>
      set({
        lastResult: result,
        lastResultAt: Date.now(),
        notice: {
          kind: 'ok',
          text: 'The message is in Copilot’s box — press Enter there to send it.',
          copied: null,
        },
      }),
    applyInsertResult: (payload) =>
      void sendFlow().then(({ insertOutcome }) => applyOutcome(insertOutcome(payload))),
    dismissNotice: () => set({ notice: null }),
    loadFailed: async (message) => {
      const s = get();
      if (!s.native && !s.opening) return;
      const text = `The Copilot page could not load: ${message}`;
      logEvent('copilot', 'error', text);
      set({ loadError: text, notice: { kind: 'error', text, copied: null } });
      if (s.native) await sendBounds(parked(s.sentBounds ?? rightEdge(s.width)));
    },
    adoptState: (state) => {
      const s = get();
      if (state.open && !s.native) {
        // Until its owner places it, a pane the last page left must not cover this one.
        set({ native: true, sentBounds: null });
        void get().place(get().owner, null);
      }
      if (!state.open && s.native) {
        forgetAcceptedTypes();
        set({
          native: false,
          sentBounds: null,
          signedIn: null,
          signedInAt: null,
          loadError: null,
        });
      }
      set({ url: state.url });
    },
  };

  /** Shows how a send ended; a failed one leaves the text on the clipboard. */
  async function applyOutcome(outcome: SendOutcome) {
    const at = Date.now();
    if (outcome.kind === 'pending' || outcome.kind === 'cancelled') return;
    if (outcome.kind === 'composed') return get().reportComposed('ok');
    if (outcome.kind === 'sent') {
      const note = get().sendNote;
      set({
        lastResult: 'sent',
        lastResultAt: at,
        notice: {
          kind: 'ok',
          text: note ? `Sent to Copilot. ${note}` : 'Sent to Copilot.',
          copied: null,
        },
      });
      return;
    }
    const text = get().lastSentText;
    let copied: boolean | null = null;
    if (outcome.copy !== false && text) {
      copied = await copyText(text).then(
        () => true,
        () => false,
      );
    }
    set({
      lastResult: outcome.text,
      lastResultAt: at,
      notice: { kind: 'error', text: outcome.text, copied },
    });
  }

  async function closeNative() {
    try {
      await copilot.close();
    } catch (e) {
      const text = `Could not close the Copilot pane: ${errorText(e)}`;
      logEvent('copilot', 'error', text);
      set({ notice: { kind: 'error', text, copied: null } });
    }
    forgetAcceptedTypes();
    set({ native: false, sentBounds: null, signedIn: null, signedInAt: null, loadError: null });
  }
});

/** True while any page overlay is up: the docked pane must not cover it. */
export const paneParked = (s: Pick<CopilotState, 'overlays'>) => s.overlays.length > 0;

/**
 * Whether the pane may be closed for idleness: it exists, the column is closed, nothing opens or
 * loads it, nobody holds it, the workbench owns it, nothing is sent, gathered or waited for, and
 * the page said it is signed in (a pane left for signing in stays).
 */
export function paneIdle(s: CopilotState): boolean {
  return (
    s.native &&
    !s.open &&
    !s.opening &&
    !s.loading &&
    s.holds.length === 0 &&
    s.owner === WORKBENCH &&
    !s.sending &&
    !s.gathering &&
    !s.waiting &&
    s.signedIn === 'yes'
  );
}

let idleTimer: ReturnType<typeof setTimeout> | null = null;

useCopilotStore.subscribe((s) => {
  if (!paneIdle(s)) {
    if (idleTimer !== null) clearTimeout(idleTimer);
    idleTimer = null;
    return;
  }
  if (idleTimer !== null) return;
  idleTimer = setTimeout(() => {
    idleTimer = null;
    const now = useCopilotStore.getState();
    if (!paneIdle(now)) return;
    logEvent(
      'copilot',
      'info',
      'the pane was idle and is closed; the next Copilot turn reopens it',
    );
    void copilot.close().catch(() => null);
    forgetAcceptedTypes();
    useCopilotStore.setState({
      native: false,
      sentBounds: null,
      signedIn: null,
      signedInAt: null,
      loadError: null,
    });
  }, IDLE_CLOSE_MS);
});
