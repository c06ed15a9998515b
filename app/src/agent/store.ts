// useAgentStore: the agent panel's conversations per opened folder, their sessions and the
// panel's layout. Conversations are replaced as a whole on every change; the writers of
// persistence.ts rely on that to tell changed records apart. Everything runs on the page thread.

import { create } from 'zustand';
import { agent, windowControl } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { logEvent } from '../ipc/devlog';
import { isWindowsPath, joinPath } from '../paths';
import { useSettingsStore } from '../settings/settingsStore';
import { readGuardrails } from '../settings/settingsRecord';
import { useEditorStore, isScratchPath } from '../stores/editorStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { useProposalStore } from '../editor/proposalStore';
import {
  REOPENED_NOTE,
  automaticTitle,
  cleanTitle,
  isOrchestrated,
  makeConversation,
  mapBlocks,
  nextTurnId,
  normaliseMode,
  normaliseReliance,
  restoreConversation,
  setError,
  titleFromMessage,
} from './conversation';
import {
  buildEditorContext,
  extractMentions,
  refusalDraft,
  withdrawalNotice,
  type EditorContext,
  type Refusal,
} from './driving';
import {
  foldAutoPermission,
  foldCommandOutput,
  foldPermission,
  foldState,
  foldUpdate,
  firstChangedLine,
  markApplied,
  type FileShow,
  type PermissionPayload,
} from './fold';
import { chooseMemories, memoryBlock, type MemorySet } from './memory';
import { joinPrePrompt, readPrePromptFile } from './prePrompt';
import { applyOffloaded, findOffload, readOffloaded } from './offload';
import {
  OFFLOAD_AFTER_CHANGE_MS,
  OFFLOAD_AFTER_LOAD_MS,
  OFFLOAD_AFTER_MOVE_MS,
  OFFLOAD_PUT_OFF_MS,
  closedKey,
  closedListChanged,
  flushWriters,
  openListChanged,
  scheduleOffload,
  seedWriters,
  setOffloadRunner,
} from './persistence';
import type {
  AgentEntry,
  AgentInit,
  Conversation,
  ConversationMode,
  Guardrails,
  Offloaded,
  PermissionOutcome,
} from './types';

export const ASLEEP_NOTE =
  'Asleep to save memory. Send a message and it picks up where it left off.';
export const FRESH_MEMORY_NOTE =
  "The agent's memory starts fresh; the transcript above is yours to read.";
export const COPILOT_RESUME_NOTE =
  'Copilot picks up in a new conversation; the transcript above is yours to read.';
export const NOT_YET = ' conversations are not available in this window yet.';

const SLEEP_AFTER_MS = 10 * 60_000;
const READ_SHOW_GAP_MS = 1500;
const LINE_JUMP_DELAY_MS = 350;
const MEMORY_REFRESH_MS = 60_000;
const MIN_WIDTH = 340;

export interface NewConversationOptions {
  agentId?: string;
  model?: string;
  effort?: string;
  reliance?: number;
  mode?: ConversationMode;
  title?: string;
  prompt?: string;
  prePrompt?: boolean;
}

export interface AgentState {
  // ---- what the workbench frame reads ----
  panelOpen: boolean;
  focusMode: boolean;
  layout: string;
  composerOpen: boolean;
  composerFocused: boolean;
  /** Conversations waiting on an approval from the user. */
  waiting: number;
  /** Conversations starting or running a turn. */
  working: number;

  // ---- conversations ----
  agents: AgentEntry[] | null;
  conversations: Conversation[];
  closed: Conversation[];
  activeId: string | null;
  boundRoot: string | null;
  hydrating: boolean;

  // ---- layout ----
  follow: boolean;
  width: number;
  sideRevealed: boolean;
  composerFocusSeq: number;
  startOpen: boolean;
  startClosed: boolean;
  stageFile: string | null;
  stageLine: number | null;
  stageCost: boolean;
  stageSplit: number;
  stagePinned: boolean;
  sidebarOpen: boolean;

  openPanel(): void;
  closePanel(): void;
  togglePanel(): void;
  enterFocusMode(): void;
  leaveFocusMode(): void;
  setFocus(on: boolean): void;
  toggleComposer(): void;
  focusComposer(): void;
  toggleSide(): void;
  openStart(): void;
  closeStart(): void;
  setStageFile(path: string | null, line?: number | null): void;
  openCostView(): void;
  closeStageCost(): void;
  setStageSplit(split: number): void;
  setStagePinned(pinned: boolean): void;
  toggleSidebar(): void;
  setFollow(on: boolean): void;
  setWidth(px: number): void;

  loadAgents(): Promise<void>;
  bindWorkspace(root: string | null): Promise<void>;
  newConversation(options?: NewConversationOptions): Promise<string | null>;
  select(id: string): void;
  renameConversation(id: string, title: string): void;
  closeConversation(id: string): void;
  reopenConversation(id: string): void;
  deleteClosed(id: string): void;
  moveConversation(id: string, toIndex: number): void;
  adoptConversation(stored: unknown): string | null;
  carryOnClaudeSession(id: string): Promise<void>;
  resume(id: string): Promise<boolean>;
  send(id: string, options?: { prePrompt?: boolean }): Promise<void>;
  cancel(id: string): void;
  dismissError(id: string): void;
  setDraft(id: string, draft: string): void;
  setModel(id: string, model: string): void;
  setEffort(id: string, effort: string): void;
  setMode(id: string, mode: ConversationMode): void;
  setReliance(id: string, reliance: number): void;
  setAutoApprove(id: string, kind: 'edits' | 'commands', on: boolean): void;
  setGuardrails(id: string, guardrails: Partial<Guardrails>): void;
  setParked(id: string, parked: boolean): void;
  dismissStep(id: string, stepId: string): void;
  allowRefusal(id: string, refusal: Refusal): void;
  hibernateIdle(now?: number): void;

  applyUpdate(sessionId: string, update: unknown): void;
  applyOffload(id: string, written: Parameters<typeof applyOffloaded>[1]): void;
  markArtifactSaved(id: string, artifactId: string, savedTo: string): void;
  applyPermission(payload: PermissionPayload): void;
  applyAutoPermission(payload: Omit<PermissionPayload, 'requestId'>): void;
  applyCommandOutput(sessionId: string, stream: unknown, line: unknown): void;
  applyState(sessionId: string, state: string, error?: string | null): void;
  acceptEdit(id: string, requestId: number): Promise<void>;
  rejectEdit(id: string, requestId: number): Promise<void>;
  acceptAllEdits(id: string): Promise<void>;
  answerCommand(id: string, requestId: number, outcome: PermissionOutcome): Promise<void>;
}

// ---- local storage of the layout ----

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

// ---- helpers ----

const settings = () => useSettingsStore.getState().settings;
const root = () => useAgentStore.getState().boundRoot ?? useWorkspaceStore.getState().root;
const find = (id: string) => useAgentStore.getState().conversations.find((c) => c.id === id);
const live = (c: Conversation) =>
  c.status === 'idle' || c.status === 'busy' || c.status === 'starting';
// A session whose sign-in is still required has started and runs on until it is stopped.
const signInPending = (c: Conversation) => c.status === 'failed' && c.init !== null;
const agentName = (c: Conversation, entry?: AgentEntry) =>
  c.init?.agent?.name || entry?.name || c.agentName || c.agentId;

/** Replaces one conversation, wherever it is, through a pure change. */
function update(id: string, fn: (c: Conversation) => Conversation): void {
  useAgentStore.setState((s) => {
    if (s.conversations.some((c) => c.id === id)) {
      const conversations = replaced(s.conversations, id, fn);
      return conversations ? { conversations } : {};
    }
    const closed = replaced(s.closed, id, fn);
    return closed ? { closed } : {};
  });
}

/** The list with conversation `id` changed by `fn`, or null when it is absent or unchanged. */
function replaced(
  list: Conversation[],
  id: string,
  fn: (c: Conversation) => Conversation,
): Conversation[] | null {
  const i = list.findIndex((c) => c.id === id);
  if (i < 0) return null;
  const next = fn(list[i]);
  if (next === list[i]) return null;
  const copy = [...list];
  copy[i] = next;
  return copy;
}

const fail = (id: string, error: string) =>
  update(id, (c) => ({ ...setError(c, error), status: 'failed', init: null, turnStartedAt: null }));

function absolute(path: string): string {
  const r = root();
  if (!r || path.startsWith('/') || isWindowsPath(path)) return path;
  return joinPath(r, path);
}

// Reads are shown at most once per gap per path, so a burst of reads does not flicker the editor.
const lastShown = new Map<string, number>();

function showFile(show: FileShow | undefined, throttle: boolean): void {
  if (!show || !show.path || !useAgentStore.getState().follow) return;
  const path = absolute(show.path);
  const now = Date.now();
  if (throttle) {
    const last = lastShown.get(path);
    if (last !== undefined && now - last < READ_SHOW_GAP_MS) return;
    lastShown.set(path, now);
  }
  useEditorStore.getState().requestOpen(path);
  if (show.line) {
    const line = show.line;
    setTimeout(() => useEditorStore.getState().goToLine(line, path), LINE_JUMP_DELAY_MS);
  }
}

function askAttention(): void {
  if (typeof document !== 'undefined' && !document.hasFocus()) {
    windowControl.attention().catch(() => undefined);
  }
}

function policyOf(c: Conversation) {
  return {
    sessionId: c.id,
    autoApproveEdits: c.autoApproveEdits,
    autoApproveCommands: c.autoApproveCommands,
    guardrails: c.guardrails,
  };
}

const samePolicy = (a: ReturnType<typeof policyOf>, b: ReturnType<typeof policyOf>) =>
  a.autoApproveEdits === b.autoApproveEdits &&
  a.autoApproveCommands === b.autoApproveCommands &&
  JSON.stringify(a.guardrails) === JSON.stringify(b.guardrails);

function sendPolicy(c: Conversation): void {
  if (live(c) && c.init) agent.setPolicy(policyOf(c)).catch(() => undefined);
}

/** The editor state as the desktop program hands it to agents. */
export function currentEditorContext(): EditorContext {
  const editor = useEditorStore.getState();
  const tabs = editor.panes.flatMap((p) => p.tabs);
  return buildEditorContext(root(), tabs, editor.activeFilePath, [], isScratchPath);
}

// The context agents were last handed, as JSON; null when unknown (none yet, or the last failed).
let pushedContext: string | null = null;

/** Hands agents the editor context; `onlyIfChanged` skips it when they already have this one. */
export function pushEditorContext({ onlyIfChanged = false } = {}): Promise<void> {
  const context = currentEditorContext();
  const text = JSON.stringify(context);
  if (onlyIfChanged && text === pushedContext) return Promise.resolve();
  pushedContext = text;
  return agent.setContext(context).then(
    () => undefined,
    () => {
      if (pushedContext === text) pushedContext = null;
    },
  );
}

/** An offloaded step's result and output, read back from its blob; null keeps the preview. */
export function readStepBlob(conversationId: string, offloaded: Offloaded) {
  return readOffloaded(conversationId, offloaded, agent.blobGet).catch(() => null);
}

// ---- proposals in the editor ----

function proposeEdits(c: Conversation): void {
  const store = useProposalStore.getState();
  for (const e of c.pendingEdits) {
    const path = absolute(e.path);
    if (store.byPath[path]?.requestId === `${c.id}:${e.requestId}`) continue;
    store.propose({
      path,
      oldText: e.oldText,
      newText: e.newText,
      reason: e.reason,
      requestId: `${c.id}:${e.requestId}`,
      accept: () => void useAgentStore.getState().acceptEdit(c.id, e.requestId),
      reject: () => void useAgentStore.getState().rejectEdit(c.id, e.requestId),
    });
  }
}

/** Ends a conversation's session, whatever state it is in, and takes back its editor proposals. */
function endSession(c: Conversation): void {
  if (live(c)) agent.cancel(c.id).catch(() => undefined);
  if (live(c) || signInPending(c)) agent.stop(c.id).catch(() => undefined);
  withdrawProposals(c);
}

function withdrawProposals(c: Conversation, requestIds?: number[]): void {
  const store = useProposalStore.getState();
  for (const [path, p] of Object.entries(store.byPath)) {
    if (!p.requestId.startsWith(`${c.id}:`)) continue;
    const rid = Number(p.requestId.slice(c.id.length + 1));
    if (!requestIds || requestIds.includes(rid)) store.withdraw(path);
  }
}

// ---- pre-prompt and memories ----

async function buildPrePrompt(c: Conversation): Promise<string> {
  const s = settings();
  if (c.mode === 'talk' || s.agentPrePromptOn === false) return '';
  const r = root();
  const file = r ? await readPrePromptFile(r) : '';
  return joinPrePrompt(typeof s.agentPrePrompt === 'string' ? s.agentPrePrompt : '', file);
}

const memoryCache = new Map<string, { at: number; set: MemorySet | null }>();
const sentMemories = new Map<string, Set<string>>();

async function readMemorySet(r: string, project: boolean): Promise<MemorySet | null> {
  const key = `${project ? 'p' : 'c'}\n${r}`;
  const hit = memoryCache.get(key);
  if (hit && Date.now() - hit.at < MEMORY_REFRESH_MS) return hit.set;
  let set: MemorySet | null = null;
  try {
    const answer = (await agent.claudeMemory(r, project)) as Partial<MemorySet> | null;
    if (answer && Array.isArray(answer.files)) {
      set = {
        dir: typeof answer.dir === 'string' ? answer.dir : '',
        index: typeof answer.index === 'string' ? answer.index : '',
        files: answer.files.filter(
          (f) => f && typeof f.file === 'string' && typeof f.text === 'string',
        ),
      };
    }
  } catch {
    // Memories are a help, never a reason to stop a prompt.
  }
  memoryCache.set(key, { at: Date.now(), set });
  return set;
}

async function memoryBlockFor(c: Conversation, prompt: string): Promise<string> {
  const r = root();
  if (!r) return '';
  const set = await readMemorySet(r, settings().projectMemory !== false);
  if (!set) return '';
  const sent = sentMemories.get(c.id) ?? new Set<string>();
  const chosen = chooseMemories(set, prompt, sent);
  for (const m of chosen) sent.add(m.file);
  sentMemories.set(c.id, sent);
  return memoryBlock(set, chosen);
}

/** Test hook: forgets remembered memories and shown files. */
export function resetAgentCachesForTests(): void {
  memoryCache.clear();
  sentMemories.clear();
  lastShown.clear();
  sending.clear();
  pushedContext = null;
}

// ---- sessions ----

/**
 * Starts (or resumes) the session of a conversation; true when it is idle afterwards. `ready`
 * runs once the session is idle and its policy sent, before the editor context goes out.
 */
async function startSession(
  id: string,
  resume: boolean,
  ready?: (c: Conversation) => void,
): Promise<boolean> {
  const c = find(id);
  if (!c) return false;
  const sent = policyOf(c);
  let init: AgentInit;
  try {
    init = (await agent.start({ ...sent, agentId: c.agentId, resume })) as AgentInit;
  } catch (error) {
    if (resume) {
      update(id, (x) => ({ ...setError(x, errorText(error)), status: 'dormant', init: null }));
    } else {
      fail(id, errorText(error));
    }
    return false;
  }
  const now = find(id);
  if (!now) {
    // Closed or deleted while it started: nothing holds this session any more.
    agent.stop(id).catch(() => undefined);
    return false;
  }
  if (init?.auth?.state === 'required') {
    const name = init.agent?.name || agentName(now);
    update(id, (x) => ({
      ...setError(x, init.auth.hint || `${name} needs to be signed in.`),
      status: 'failed',
      init,
    }));
    return false;
  }
  update(id, (x) => ({
    ...x,
    init,
    agentName: init?.agent?.name ?? x.agentName,
    status: 'idle',
    idleSince: Date.now(),
  }));
  const after = find(id);
  if (after && !samePolicy(sent, policyOf(after))) sendPolicy(after);
  if (after && ready) ready(after);
  await pushEditorContext();
  return true;
}

const sending = new Set<string>();

function withdrawOpenApprovals(id: string): void {
  const c = find(id);
  if (!c || (c.pendingEdits.length === 0 && c.pendingCommands.length === 0)) return;
  const all = [...c.pendingEdits, ...c.pendingCommands];
  for (const p of all) {
    agent.respondPermission(p.sessionId ?? c.id, p.requestId, 'reject').catch(() => undefined);
  }
  logEvent(
    'agent',
    'info',
    `withdrew ${all.length} approval card(s) left open when the turn ended`,
  );
  const notice = withdrawalNotice(c.pendingEdits, c.pendingCommands);
  withdrawProposals(c);
  update(id, (x) => {
    const turns = [...x.turns];
    for (let i = turns.length - 1; i >= 0; i--) {
      if (turns[i].role !== 'agent') continue;
      turns[i] = { ...turns[i], blocks: [...turns[i].blocks, { kind: 'notice', text: notice }] };
      break;
    }
    return { ...x, turns, pendingEdits: [], pendingCommands: [] };
  });
}

function finishTurn(id: string, stopReason: string, error: string | null): void {
  update(id, (x) => {
    const turns = [...x.turns];
    const last = turns[turns.length - 1];
    if (last && last.role === 'agent') turns[turns.length - 1] = { ...last, stopReason };
    const base = { ...x, turns, turnStartedAt: null, idleSince: Date.now() };
    const next = x.status === 'busy' ? { ...base, status: 'idle' as const } : base;
    return error ? setError(next, error) : next;
  });
}

// ---- the store ----

const startFocused = readStored('qor.agent.focus') === '1';

export const useAgentStore = create<AgentState>((set, get) => ({
  panelOpen: false,
  focusMode: startFocused,
  layout: startFocused ? 'focus' : 'docked',
  composerOpen: true,
  composerFocused: false,
  waiting: 0,
  working: 0,

  agents: null,
  conversations: [],
  closed: [],
  activeId: null,
  boundRoot: null,
  hydrating: false,

  follow: readStored('qor.agent.follow') !== '0',
  width: storedWidth(),
  sideRevealed: false,
  composerFocusSeq: 0,
  startOpen: false,
  startClosed: false,
  stageFile: null,
  stageLine: null,
  stageCost: false,
  stageSplit: storedSplit(),
  stagePinned: false,
  sidebarOpen: readStored('qor.agent.sidebar') !== '0',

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
  toggleComposer: () => set((s) => ({ composerOpen: !s.composerOpen })),
  focusComposer: () =>
    set((s) => ({
      panelOpen: true,
      composerOpen: true,
      composerFocused: true,
      composerFocusSeq: s.composerFocusSeq + 1,
    })),
  toggleSide: () => set((s) => ({ sideRevealed: !s.sideRevealed })),
  openStart: () => set({ startOpen: true, startClosed: false }),
  closeStart: () => set({ startOpen: false, startClosed: true }),
  setStageFile: (path, line = null) => set({ stageFile: path, stageLine: line, stageCost: false }),
  openCostView: () => set({ stageCost: true }),
  closeStageCost: () => set({ stageCost: false }),
  setStageSplit: (split) => {
    const v = Math.round(Math.min(0.75, Math.max(0.25, split)) * 1000) / 1000;
    writeStored('qor.agent.split', v.toFixed(3));
    set({ stageSplit: v });
  },
  setStagePinned: (pinned) => set({ stagePinned: pinned }),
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

  loadAgents: async () => {
    try {
      const list = await agent.list();
      set({ agents: Array.isArray(list) ? (list as AgentEntry[]) : [] });
    } catch (error) {
      logEvent('agent', 'error', `could not list agents: ${errorText(error)}`);
    }
  },

  bindWorkspace: async (next) => {
    if (next === get().boundRoot) return;
    const token = ++bindToken;
    await flushWriters();
    if (token !== bindToken) return;
    for (const c of get().conversations) endSession(c);
    set({
      boundRoot: next,
      conversations: [],
      closed: [],
      activeId: null,
      hydrating: next !== null,
    });
    if (next === null) return;
    try {
      const stored = await agent.sessionsLoad(next);
      let storedClosed: unknown = [];
      try {
        storedClosed = await agent.sessionsLoad(closedKey(next));
      } catch {
        // A closed list that cannot be read is an empty one.
      }
      if (token !== bindToken) return;
      const open = (Array.isArray(stored) ? stored : [])
        .map((raw) => restoreConversation(raw))
        .filter((c): c is Conversation => c !== null);
      const openIds = new Set(open.map((c) => c.id));
      const closed = (Array.isArray(storedClosed) ? storedClosed : [])
        .map((raw) => restoreConversation(raw, { closed: true }))
        .filter((c): c is Conversation => c !== null && !openIds.has(c.id))
        .sort((a, b) => (b.closedAt ?? 0) - (a.closedAt ?? 0));
      seedWriters(next, open, closed);
      // A conversation started while the saved ones were read stays, after them, and active.
      const made = get().conversations.filter((c) => !openIds.has(c.id));
      const all = [...open, ...made];
      set({
        conversations: all,
        closed,
        activeId: made.length ? get().activeId : (all.at(-1)?.id ?? null),
        hydrating: false,
      });
      if (made.length > 0) openListChanged(next, all);
      logEvent('agent', 'info', `restored ${open.length} conversation(s) for ${next}`);
      scheduleOffload(OFFLOAD_AFTER_LOAD_MS);
    } catch (error) {
      if (token !== bindToken) return;
      // What is saved stays as it is: this window's conversations of the folder are not written
      // over the ones it could not read.
      seedWriters(next, null, null);
      logEvent('agent', 'error', `could not load saved conversations: ${errorText(error)}`);
    } finally {
      if (token === bindToken) set({ hydrating: false });
    }
  },

  newConversation: async (options = {}) => {
    if (!get().agents) await get().loadAgents();
    const agents = get().agents ?? [];
    const active = get().conversations.find((c) => c.id === get().activeId);
    const agentId = options.agentId ?? active?.agentId ?? agents.find((a) => a.available)?.id;
    if (!agentId) {
      logEvent('agent', 'error', 'no agent is available to start');
      return null;
    }
    const s = settings();
    const c = makeConversation({
      agentId,
      model: options.model ?? s.agentModel ?? '',
      effort: options.effort ?? s.agentEffort ?? '',
      reliance: options.reliance ?? s.claudeReliance,
      mode: options.mode,
      guardrails: s.agentGuardrails,
      autoApproveEdits: active?.autoApproveEdits ?? false,
      autoApproveCommands: active?.autoApproveCommands ?? false,
      title: options.title,
    });
    const entry = agents.find((a) => a.id === agentId);
    set((st) => ({
      conversations: [...st.conversations, { ...c, agentName: entry?.name ?? null }],
      activeId: c.id,
      panelOpen: true,
      startOpen: false,
    }));
    if (isOrchestrated(agentId)) {
      // The orchestrator comes with a later part of the panel; say so rather than start nothing.
      fail(c.id, `${entry?.name ?? agentId}${NOT_YET}`);
      return c.id;
    }
    const started = await startSession(c.id, false);
    const now = find(c.id);
    if (started && options.prompt && now?.status === 'idle') {
      get().setDraft(c.id, options.prompt);
      await get().send(c.id, { prePrompt: options.prePrompt !== false });
      if (options.title && c.agentId === 'claude-cli' && root()) {
        agent.claudeSessionTitle(root()!, c.id, cleanTitle(options.title)).catch(() => undefined);
      }
    }
    return c.id;
  },

  select: (id) => {
    if (get().conversations.some((c) => c.id === id)) set({ activeId: id });
  },

  renameConversation: (id, title) => {
    const clean = cleanTitle(title);
    update(id, (c) =>
      clean
        ? { ...c, title: clean, renamed: true }
        : { ...c, title: automaticTitle(c.turns), renamed: false },
    );
    const c = find(id) ?? get().closed.find((x) => x.id === id);
    const r = root();
    if (clean && c && c.agentId === 'claude-cli' && r) {
      agent.claudeSessionTitle(r, id, clean).catch(() => undefined);
    }
  },

  closeConversation: (id) => {
    const s = get();
    const index = s.conversations.findIndex((c) => c.id === id);
    if (index < 0) return;
    const c = s.conversations[index];
    endSession(c);
    const closedOne: Conversation = {
      ...c,
      status: 'dormant',
      init: null,
      closedAt: Date.now(),
      pendingEdits: [],
      pendingCommands: [],
      turnStartedAt: null,
      note: null,
    };
    const conversations = s.conversations.filter((x) => x.id !== id);
    let activeId = s.activeId;
    if (activeId === id) {
      activeId = conversations[Math.min(index, conversations.length - 1)]?.id ?? null;
    }
    set({ conversations, closed: [closedOne, ...s.closed], activeId });
  },

  reopenConversation: (id) => {
    const s = get();
    const c = s.closed.find((x) => x.id === id);
    if (!c) return;
    const reopened: Conversation = { ...c, closedAt: null, note: REOPENED_NOTE, status: 'dormant' };
    set({
      closed: s.closed.filter((x) => x.id !== id),
      conversations: [...s.conversations, reopened],
      activeId: id,
    });
  },

  deleteClosed: (id) => {
    const s = get();
    if (!s.closed.some((x) => x.id === id)) return;
    set({ closed: s.closed.filter((x) => x.id !== id) });
    agent
      .blobsForget(id)
      .catch((error) =>
        logEvent(
          'agent',
          'warn',
          `could not remove a conversation's saved outputs: ${errorText(error)}`,
        ),
      );
  },

  moveConversation: (id, toIndex) => {
    const list = [...get().conversations];
    const from = list.findIndex((c) => c.id === id);
    if (from < 0) return;
    const [c] = list.splice(from, 1);
    list.splice(Math.max(0, Math.min(list.length, toIndex)), 0, c);
    set({ conversations: list });
  },

  adoptConversation: (stored) => {
    const c = restoreConversation(stored);
    if (!c || get().conversations.some((x) => x.id === c.id)) return null;
    set((s) => ({ conversations: [...s.conversations, c], activeId: c.id, panelOpen: true }));
    return c.id;
  },

  carryOnClaudeSession: async () => {
    // Carrying on a Claude Code session from its own transcript comes with the session browser.
    logEvent('agent', 'info', 'carrying on a Claude Code session is not available yet');
  },

  resume: async (id) => {
    const c = find(id);
    if (!c) return false;
    if (c.status === 'idle') return true;
    if (c.status !== 'dormant') return false;
    if (!get().agents) await get().loadAgents();
    const entry = (get().agents ?? []).find((a) => a.id === c.agentId);
    if (!entry || !entry.available) {
      const name = agentName(c, entry);
      update(id, (x) =>
        setError(
          x,
          `${name} is not available on this machine${entry?.description ? `: ${entry.description}` : ''}`,
        ),
      );
      return false;
    }
    if (isOrchestrated(c.agentId)) {
      update(id, (x) => setError(x, `${entry.name}${NOT_YET}`));
      return false;
    }
    update(id, (x) => ({ ...x, status: 'starting' }));
    // The allowances the user gave this conversation hold for its new session too.
    const ok = await startSession(id, true, (started) => {
      for (const path of started.allowances?.outside ?? []) {
        agent.allowOutside(id, path).catch(() => undefined);
      }
      for (const path of started.allowances?.unlocked ?? []) {
        agent.unlock(id, path).catch(() => undefined);
      }
    });
    const after = find(id);
    if (!ok || !after || !after.init) return false;
    let note: string | null = null;
    if (after.init.inProcess) note = after.restoredApi ? null : FRESH_MEMORY_NOTE;
    else if (!after.init.capabilities?.resume) note = FRESH_MEMORY_NOTE;
    update(id, (x) => ({ ...x, note }));
    return true;
  },

  send: async (id, options = {}) => {
    if (!find(id) || sending.has(id)) return;
    sending.add(id);
    try {
      await sendTurn(id, options.prePrompt !== false);
    } finally {
      sending.delete(id);
    }
  },

  cancel: (id) => {
    const c = find(id);
    if (!c || isOrchestrated(c.agentId) || c.init?.inProcess) return;
    agent.cancel(id).catch(() => undefined);
  },

  dismissError: (id) => update(id, (c) => setError(c, null)),
  setDraft: (id, draft) => update(id, (c) => (c.draft === draft ? c : { ...c, draft })),
  setModel: (id, model) => update(id, (c) => ({ ...c, model })),
  setEffort: (id, effort) => update(id, (c) => ({ ...c, effort })),
  setMode: (id, mode) => update(id, (c) => ({ ...c, mode: normaliseMode(mode) })),
  setReliance: (id, reliance) =>
    update(id, (c) => ({ ...c, reliance: normaliseReliance(reliance) })),

  setAutoApprove: (id, kind, on) => {
    update(id, (c) =>
      kind === 'edits' ? { ...c, autoApproveEdits: on } : { ...c, autoApproveCommands: on },
    );
    const c = find(id);
    if (c) sendPolicy(c);
  },

  setGuardrails: (id, guardrails) => {
    update(id, (c) => ({ ...c, guardrails: readGuardrails(guardrails) }));
    const c = find(id);
    if (c) sendPolicy(c);
  },

  setParked: (id, parked) => {
    update(id, (c) => ({ ...c, parked }));
    if (parked) get().hibernateIdle();
  },

  dismissStep: (id, stepId) =>
    update(id, (c) =>
      mapBlocks(c, (b) =>
        b.kind === 'tool' && b.tool.id === stepId && b.tool.status === 'error'
          ? { ...b, tool: { ...b.tool, dismissed: true } }
          : b,
      ),
    ),

  allowRefusal: (id, refusal) => {
    const c = find(id);
    if (!c) return;
    if (refusal.kind === 'command') {
      get().setAutoApprove(id, 'commands', true);
    } else {
      const list = refusal.kind === 'outside' ? 'outside' : 'unlocked';
      update(id, (x) => {
        const allowances = {
          outside: [...(x.allowances?.outside ?? [])],
          unlocked: [...(x.allowances?.unlocked ?? [])],
        };
        if (!allowances[list].includes(refusal.path)) allowances[list].push(refusal.path);
        return { ...x, allowances };
      });
      if (live(c)) {
        const call = refusal.kind === 'outside' ? agent.allowOutside : agent.unlock;
        call(id, refusal.path).catch(() => undefined);
      }
    }
    update(id, (x) => (x.draft.trim() ? x : { ...x, draft: refusalDraft(refusal) }));
    get().focusComposer();
  },

  hibernateIdle: (now = Date.now()) => {
    const s = get();
    for (const c of s.conversations) {
      if (c.status !== 'idle' || c.pendingEdits.length || c.pendingCommands.length) continue;
      const lastTurn = c.turns[c.turns.length - 1];
      const since = c.idleSince ?? lastTurn?.at ?? c.createdAt;
      const due = c.parked || (c.id !== s.activeId && now - since >= SLEEP_AFTER_MS);
      if (!due) continue;
      // Orchestrated conversations park their sub-sessions instead; that comes with the orchestrator.
      if (isOrchestrated(c.agentId)) continue;
      if (!c.init || c.init.inProcess || !c.init.capabilities?.resume) continue;
      update(c.id, (x) => ({ ...x, status: 'dormant', init: null, note: ASLEEP_NOTE }));
      agent.stop(c.id).catch(() => undefined);
      logEvent('agent', 'info', `put an idle conversation to sleep (${c.id.slice(0, 8)})`);
    }
  },

  applyUpdate: (sessionId, raw) => {
    const c = find(sessionId);
    if (!c) return;
    const folded = foldUpdate(c, raw);
    if (folded.log) logEvent('agent', folded.log.level, folded.log.message);
    if (folded.conversation !== c) update(sessionId, () => folded.conversation);
    if (folded.toolCall && get().activeId === sessionId && get().stageCost)
      set({ stageCost: false });
    showFile(folded.show, true);
  },

  applyOffload: (id, written) => update(id, (c) => applyOffloaded(c, written)),

  markArtifactSaved: (id, artifactId, savedTo) =>
    update(id, (c) =>
      mapBlocks(c, (b) =>
        b.kind === 'artifact' && b.artifact.id === artifactId ? { ...b, savedTo } : b,
      ),
    ),

  applyPermission: (payload) => {
    const c = find(payload.sessionId);
    if (!c) return;
    const folded = foldPermission(c, payload);
    update(c.id, () => folded.conversation);
    proposeEdits(folded.conversation);
    showFile(folded.show, false);
    askAttention();
  },

  applyAutoPermission: (payload) => {
    const c = find(payload.sessionId);
    if (!c) return;
    const folded = foldAutoPermission(c, payload);
    update(c.id, () => folded.conversation);
    showFile(folded.show, false);
  },

  applyCommandOutput: (sessionId, stream, line) =>
    update(sessionId, (c) => foldCommandOutput(c, stream, line)),

  applyState: (sessionId, state, error) => {
    logEvent(
      'agent',
      state === 'failed' ? 'error' : 'info',
      `state ${state}${error ? `: ${error}` : ''} (${sessionId.slice(0, 8)})`,
    );
    const c = find(sessionId);
    if (!c) return;
    const next = foldState(c, state, error);
    if (next.pendingEdits.length === 0 && c.pendingEdits.length > 0) withdrawProposals(c);
    update(sessionId, () => next);
  },

  acceptEdit: async (id, requestId) => {
    const c = find(id);
    const edit = c?.pendingEdits.find((e) => e.requestId === requestId);
    if (!c || !edit) return;
    let answered = true;
    try {
      await agent.respondPermission(edit.sessionId ?? id, requestId, 'allow_once');
    } catch (error) {
      // The session that asked is gone: the card goes, but nothing reached the file.
      answered = false;
      logEvent('agent', 'warn', `could not answer the edit of ${edit.path}: ${errorText(error)}`);
    }
    withdrawProposals(c, [requestId]);
    update(id, (x) => {
      const next = { ...x, pendingEdits: x.pendingEdits.filter((e) => e.requestId !== requestId) };
      return answered ? markApplied(next, edit.path, false) : next;
    });
    if (answered) {
      showFile({ path: edit.path, line: firstChangedLine(edit.oldText, edit.newText) }, false);
    }
  },

  rejectEdit: async (id, requestId) => {
    const c = find(id);
    const edit = c?.pendingEdits.find((e) => e.requestId === requestId);
    if (!c || !edit) return;
    await agent.respondPermission(edit.sessionId ?? id, requestId, 'reject').catch(() => undefined);
    withdrawProposals(c, [requestId]);
    update(id, (x) => ({
      ...x,
      pendingEdits: x.pendingEdits.filter((e) => e.requestId !== requestId),
    }));
  },

  acceptAllEdits: async (id) => {
    for (const e of find(id)?.pendingEdits ?? []) await get().acceptEdit(id, e.requestId);
  },

  answerCommand: async (id, requestId, outcome) => {
    const c = find(id);
    const cmd = c?.pendingCommands.find((p) => p.requestId === requestId);
    if (!c || !cmd) return;
    await agent.respondPermission(cmd.sessionId ?? id, requestId, outcome).catch(() => undefined);
    update(id, (x) => ({
      ...x,
      pendingCommands: x.pendingCommands.filter((p) => p.requestId !== requestId),
    }));
  },
}));

let bindToken = 0;

async function sendTurn(id: string, withPrePrompt: boolean): Promise<void> {
  const store = useAgentStore.getState();
  let c = find(id);
  if (!c) return;
  if (c.parked) update(id, (x) => ({ ...x, parked: false }));
  if (c.status === 'dormant') {
    if (!(await store.resume(id))) return;
  }
  c = find(id);
  if (!c) return;
  const draft = c.draft.trim();
  if (!draft || c.status !== 'idle' || !c.init) return;
  if (isOrchestrated(c.agentId) || c.init.inProcess) {
    update(id, (x) => setError(x, `${agentName(x)}${NOT_YET}`));
    return;
  }
  const project = c.mode === 'project';
  const prePrompt = withPrePrompt && project && c.turns.length === 0 ? await buildPrePrompt(c) : '';
  const now = Date.now();
  update(id, (x) => {
    const userBlocks: Conversation['turns'][number]['blocks'] = [];
    if (prePrompt) userBlocks.push({ kind: 'notice', text: `Pre-prompt sent first: ${prePrompt}` });
    userBlocks.push({ kind: 'text', text: draft });
    const named = !x.renamed && !x.turns.some((t) => t.role === 'user');
    return {
      ...setError(x, null),
      title: named ? titleFromMessage(draft) || x.title : x.title,
      renamed: x.renamed || named,
      draft: '',
      status: 'busy',
      note: null,
      turnStartedAt: now,
      turns: [
        ...x.turns,
        { id: nextTurnId(), role: 'user', blocks: userBlocks, at: now },
        { id: nextTurnId(), role: 'agent', blocks: [], at: now },
      ],
    };
  });
  const mentions = project ? extractMentions(draft) : [];
  const s = settings();
  const cap = s.agentContextCap;
  const promptOptions: Record<string, unknown> = {
    model: c.model,
    effort: c.effort,
    contextCap: typeof cap === 'number' && Number.isFinite(cap) && cap >= 0 ? cap : 150000,
    projectMemory: project && s.projectMemory !== false,
  };
  if (mentions.length > 0) promptOptions.mentions = mentions;
  let text = prePrompt ? `${prePrompt}\n\n${draft}` : draft;
  if (c.agentId.startsWith('claude') && project) {
    const block = await memoryBlockFor(c, draft);
    if (block) text += `\n\n${block}`;
  }
  const context = currentEditorContext();
  await agent.setContext(context).catch(() => undefined);
  try {
    const result = ((await agent.prompt(id, [{ type: 'text', text }], context, promptOptions)) ??
      {}) as {
      stopReason?: string;
      error?: string;
    };
    const error = typeof result.error === 'string' && result.error ? result.error : null;
    finishTurn(id, typeof result.stopReason === 'string' ? result.stopReason : 'end_turn', error);
  } catch (error) {
    finishTurn(id, 'error', errorText(error));
  }
  withdrawOpenApprovals(id);
  askAttention();
  // A panel the user closed while the agent worked stays closed.
  const after = useAgentStore.getState();
  if (after.activeId === id && after.panelOpen) after.focusComposer();
}

// ---- saving: the store's lists go to the writers as they change ----

useAgentStore.subscribe((s, prev) => {
  if (s.conversations !== prev.conversations) {
    const waiting = s.conversations.filter(
      (c) => c.pendingEdits.length || c.pendingCommands.length,
    ).length;
    const working = s.conversations.filter(
      (c) => c.status === 'busy' || c.status === 'starting',
    ).length;
    if (waiting !== s.waiting || working !== s.working)
      useAgentStore.setState({ waiting, working });
  }
  const r = s.boundRoot;
  if (!r || s.hydrating || prev.hydrating || r !== prev.boundRoot) return;
  const openChanged = s.conversations !== prev.conversations;
  const closedChanged = s.closed !== prev.closed;
  if (closedChanged) {
    const wasOpen = new Set(prev.conversations.map((c) => c.id));
    const wasClosed = new Set(prev.closed.map((c) => c.id));
    const gained = s.closed.some((c) => wasOpen.has(c.id) && !wasClosed.has(c.id))
      ? 'closed'
      : s.conversations.some((c) => wasClosed.has(c.id))
        ? 'open'
        : null;
    closedListChanged(r, s.conversations, s.closed, gained);
  } else if (openChanged) {
    openListChanged(r, s.conversations);
  }
  if (openChanged) scheduleOffload(OFFLOAD_AFTER_CHANGE_MS, true);
});

// ---- the offload pass ----

async function offloadPass(): Promise<void> {
  const s = useAgentStore.getState();
  if (!s.boundRoot || s.hydrating) return;
  if (s.conversations.some((c) => c.status === 'busy' || c.status === 'starting')) {
    scheduleOffload(OFFLOAD_PUT_OFF_MS);
    return;
  }
  const found = findOffload([...s.conversations, ...s.closed]);
  if (!found) return;
  const written = [];
  for (const candidate of found.candidates) {
    try {
      await agent.blobPut(found.conversationId, candidate.key, candidate.text);
    } catch (error) {
      logEvent('agent', 'warn', `could not move a step's output to disk: ${errorText(error)}`);
      break;
    }
    written.push(candidate);
  }
  if (written.length === 0) return;
  useAgentStore.getState().applyOffload(found.conversationId, written);
  scheduleOffload(OFFLOAD_AFTER_MOVE_MS);
}

setOffloadRunner(offloadPass);
