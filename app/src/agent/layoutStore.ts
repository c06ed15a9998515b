// useAgentLayoutStore: how the agent panel is laid out (open, docked or in focus mode, its width,
// the composer, the stage beside the conversation, the sidebar) and whether the editor follows
// the agent. The user's choices of width, split, focus, follow and sidebar outlive the window in
// local storage, and so does the agentFirst setting as last read: the panel is in place in the
// window's first frame, before the settings record arrives, so nothing beside it moves when it
// would otherwise open a moment later.

import { create } from 'zustand';
import { FALLBACK_SETTINGS } from '../settings/settingsRecord';

const MIN_WIDTH = 340;

export interface AgentLayoutState {
  // ---- what the workbench frame reads ----
  panelOpen: boolean;
  focusMode: boolean;
  layout: string;
  composerOpen: boolean;
  composerFocused: boolean;

  follow: boolean;
  width: number;
  sideRevealed: boolean;
  composerFocusSeq: number;
  startOpen: boolean;
  startClosed: boolean;
  /** The start screen was asked for to show the closed conversations: its History opens. */
  startHistory: boolean;
  stageFile: string | null;
  stageLine: number | null;
  stageCost: boolean;
  /** The Copilot page the conversation drives is on the stage (Show Copilot); for the page's life. */
  stageCopilot: boolean;
  stageSplit: number;
  /** The user's choice to show (true) or hide (false) the stage; null leaves it to the agent. */
  stagePinned: boolean | null;
  sidebarOpen: boolean;
  /** The docked panel widened by its toggle or a double-click on its resizer. */
  wide: boolean;

  openPanel(): void;
  closePanel(): void;
  togglePanel(): void;
  enterFocusMode(): void;
  leaveFocusMode(): void;
  setFocus(on: boolean): void;
  /** In focus mode the layout follows what the active conversation is doing. */
  followPhase(phase: 'none' | 'needs' | 'working' | 'waiting'): void;
  toggleComposer(): void;
  focusComposer(): void;
  toggleSide(): void;
  openStart(history?: boolean): void;
  closeStart(): void;
  setStageFile(path: string | null, line?: number | null): void;
  openCostView(): void;
  closeStageCost(): void;
  setStageCopilot(on: boolean): void;
  setStageSplit(split: number): void;
  setStagePinned(pinned: boolean | null): void;
  /** Shows the stage (pinned) or hides it, clearing what was on it. */
  setStageShown(shown: boolean): void;
  toggleWide(): void;
  toggleSidebar(): void;
  setFollow(on: boolean): void;
  setWidth(px: number): void;
  /**
   * The settings record has been read: the panel stays open, or opens, when `agentFirst` is on;
   * one open only on the remembered setting closes. The setting is remembered for the next window.
   */
  settleStartPanel(agentFirst: boolean): void;
}

function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A full or refused storage only means the layout is not remembered.
  }
}

function storedWidth(): number {
  const n = Number(readStored('qor.agent.width'));
  return Number.isFinite(n) && n >= MIN_WIDTH ? n : 520;
}

function storedSplit(): number {
  const raw = readStored('qor.agent.split');
  const n = raw === null ? NaN : Number(raw);
  return Number.isFinite(n) && n >= 0.25 && n <= 0.75 ? n : 0.6;
}

/**
 * The focus layout's name for the agent's phase: while it works the panel narrows so the user can
 * read on beside it ("focus-working"); when it needs or waits on the user it widens.
 */
export function focusLayoutName(phase: 'none' | 'needs' | 'working' | 'waiting'): string {
  return phase === 'none' ? 'focus' : `focus-${phase}`;
}

const AGENT_FIRST_KEY = 'qor.agent.first';

/** The agentFirst setting as the last window read it, else its default. */
function rememberedAgentFirst(): boolean {
  const stored = readStored(AGENT_FIRST_KEY);
  return stored === null ? FALLBACK_SETTINGS.agentFirst : stored === '1';
}

/** Keeps the agentFirst setting for the next window's first frame. */
export function rememberAgentFirst(agentFirst: boolean): void {
  writeStored(AGENT_FIRST_KEY, agentFirst ? '1' : '0');
}

/** The docked panel's width: the user's, or most of the window while widened. */
export function dockedPanelWidth(s: { wide: boolean; width: number }): number {
  return s.wide ? Math.max(s.width, Math.round(window.innerWidth * 0.6)) : s.width;
}

const startFocused = readStored('qor.agent.focus') === '1';
// Until the record is read, a panel open at start is open on the remembered setting alone; once
// anyone opens or closes it, that choice stands.
let openOnRememberedSetting = rememberedAgentFirst();

export const useAgentLayoutStore = create<AgentLayoutState>((set, get) => ({
  panelOpen: openOnRememberedSetting,
  focusMode: startFocused,
  layout: startFocused ? 'focus' : 'docked',
  composerOpen: true,
  composerFocused: false,

  follow: readStored('qor.agent.follow') !== '0',
  width: storedWidth(),
  sideRevealed: false,
  composerFocusSeq: 0,
  startOpen: false,
  startClosed: false,
  startHistory: false,
  stageFile: null,
  stageLine: null,
  stageCost: false,
  stageCopilot: false,
  stageSplit: storedSplit(),
  stagePinned: null,
  sidebarOpen: readStored('qor.agent.sidebar') !== '0',
  wide: false,

  openPanel: () => set({ panelOpen: true }),
  closePanel: () => set({ panelOpen: false, composerFocused: false }),
  togglePanel: () => (get().panelOpen ? get().closePanel() : get().openPanel()),
  enterFocusMode: () => get().setFocus(true),
  leaveFocusMode: () => get().setFocus(false),
  setFocus: (on) => {
    writeStored('qor.agent.focus', on ? '1' : '0');
    set(
      on
        ? { focusMode: true, panelOpen: true, layout: 'focus' }
        : { focusMode: false, layout: 'docked' },
    );
  },
  followPhase: (phase) => {
    if (!get().focusMode) return;
    const layout = focusLayoutName(phase);
    if (get().layout !== layout) set({ layout });
  },
  toggleComposer: () => set((s) => ({ composerOpen: !s.composerOpen })),
  focusComposer: () =>
    set((s) => ({
      panelOpen: true,
      composerOpen: true,
      composerFocused: true,
      composerFocusSeq: s.composerFocusSeq + 1,
    })),
  toggleSide: () => set((s) => ({ sideRevealed: !s.sideRevealed })),
  openStart: (history = false) =>
    set({ startOpen: true, startClosed: false, startHistory: history }),
  closeStart: () => set({ startOpen: false, startClosed: true }),
  setStageFile: (path, line = null) => set({ stageFile: path, stageLine: line, stageCost: false }),
  openCostView: () => set({ stageCost: true }),
  closeStageCost: () => set({ stageCost: false }),
  setStageCopilot: (on) => set({ stageCopilot: on }),
  setStageSplit: (split) => {
    const v = Math.round(Math.min(0.75, Math.max(0.25, split)) * 1000) / 1000;
    writeStored('qor.agent.split', v.toFixed(3));
    set({ stageSplit: v });
  },
  setStagePinned: (pinned) => set({ stagePinned: pinned }),
  setStageShown: (shown) =>
    set(
      shown
        ? { stagePinned: true }
        : {
            stagePinned: false,
            stageFile: null,
            stageLine: null,
            stageCost: false,
            stageCopilot: false,
          },
    ),
  toggleWide: () => set((s) => ({ wide: !s.wide })),
  toggleSidebar: () => {
    const open = !get().sidebarOpen;
    writeStored('qor.agent.sidebar', open ? '1' : '0');
    set({ sidebarOpen: open });
  },
  setFollow: (on) => {
    writeStored('qor.agent.follow', on ? '1' : '0');
    set({ follow: on });
  },
  setWidth: (px) => {
    const max = Math.max(MIN_WIDTH, window.innerWidth * 0.75);
    const width = Math.round(Math.min(max, Math.max(MIN_WIDTH, px)));
    writeStored('qor.agent.width', String(width));
    set({ width });
  },
  settleStartPanel: (agentFirst) => {
    rememberAgentFirst(agentFirst);
    if (agentFirst) get().openPanel();
    else if (openOnRememberedSetting) get().closePanel();
    openOnRememberedSetting = false;
  },
}));

useAgentLayoutStore.subscribe((s, before) => {
  if (s.panelOpen !== before.panelOpen) openOnRememberedSetting = false;
});
