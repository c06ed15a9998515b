// useConversationStore: the agent conversations of the opened folder, open and closed, and the
// agents there are to talk to. Conversations are replaced as a whole on every change; the writers
// of persistence.ts rely on that to tell changed records apart. Everything runs on the page thread.

import { create } from 'zustand';
import { agent } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { logEvent, logFailure } from '../ipc/devlog';
import { useWorkspaceStore } from '../stores/workspaceStore';
import {
  REOPENED_NOTE,
  automaticTitle,
  cleanTitle,
  isOrchestrated,
  mapBlocks,
  normaliseMode,
  normaliseReliance,
  restoreConversation,
  setError,
} from './conversation';
import { useAgentLayoutStore } from './layoutStore';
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
import { endSession } from './sessionEnd';
import { legSessionIds } from './tolvar/legs';
import { useRelianceStore } from './tolvar/relianceStore';
import type { AgentEntry, Conversation, ConversationMode, Offloaded } from './types';

export interface ConversationState {
  agents: AgentEntry[] | null;
  conversations: Conversation[];
  closed: Conversation[];
  activeId: string | null;
  boundRoot: string | null;
  hydrating: boolean;
  /** Counts folder bindings, so a load that answers after the next binding began is dropped. */
  bindToken: number;
  // ---- what the workbench frame reads ----
  /** Conversations waiting on an approval from the user. */
  waiting: number;
  /** Conversations starting or running a turn. */
  working: number;

  loadAgents(): Promise<void>;
  bindWorkspace(root: string | null): Promise<void>;
  select(id: string): void;
  renameConversation(id: string, title: string): void;
  closeConversation(id: string): void;
  reopenConversation(id: string): void;
  deleteClosed(id: string): void;
  moveConversation(id: string, toIndex: number): void;
  adoptConversation(stored: unknown): string | null;
  dismissError(id: string): void;
  setDraft(id: string, draft: string): void;
  setModel(id: string, model: string): void;
  setEffort(id: string, effort: string): void;
  setMode(id: string, mode: ConversationMode): void;
  setReliance(id: string, reliance: number): void;
  dismissStep(id: string, stepId: string): void;
  applyOffload(id: string, written: Parameters<typeof applyOffloaded>[1]): void;
  markArtifactSaved(id: string, artifactId: string, savedTo: string): void;
}

/** The open conversation `id`, if there is one. */
const CLAUDE_CLI = 'claude-cli';

export const findConversation = (id: string) =>
  useConversationStore.getState().conversations.find((c) => c.id === id);

/** The folder the conversations belong to: the bound one, else the one open now. */
export const conversationRoot = () =>
  useConversationStore.getState().boundRoot ?? useWorkspaceStore.getState().root;

/** Replaces one conversation, open or closed, through a pure change. */
export function updateConversation(id: string, fn: (c: Conversation) => Conversation): void {
  useConversationStore.setState((s) => {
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

/** An offloaded step's result and output, read back from its blob; null keeps the preview. */
export function readStepBlob(conversationId: string, offloaded: Offloaded) {
  return readOffloaded(conversationId, offloaded, agent.blobGet).catch(() => null);
}

export const useConversationStore = create<ConversationState>((set, get) => ({
  agents: null,
  conversations: [],
  closed: [],
  activeId: null,
  boundRoot: null,
  hydrating: false,
  bindToken: 0,
  waiting: 0,
  working: 0,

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
    const token = get().bindToken + 1;
    set({ bindToken: token });
    const current = () => token === get().bindToken;
    await flushWriters();
    if (!current()) return;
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
      if (!current()) return;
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
      if (!current()) return;
      // What is saved stays as it is: this window's conversations of the folder are not written
      // over the ones it could not read.
      seedWriters(next, null, null);
      logEvent('agent', 'error', `could not load saved conversations: ${errorText(error)}`);
    } finally {
      if (current()) set({ hydrating: false });
    }
  },

  select: (id) => {
    if (get().conversations.some((c) => c.id === id)) set({ activeId: id });
  },

  renameConversation: (id, title) => {
    const clean = cleanTitle(title);
    updateConversation(id, (c) =>
      clean
        ? { ...c, title: clean, renamed: true }
        : { ...c, title: automaticTitle(c.turns), renamed: false },
    );
    const c = findConversation(id) ?? get().closed.find((x) => x.id === id);
    const r = conversationRoot();
    if (!clean || !c || !r) return;
    // Claude Code shows the title in its own list: the conversation's session, or the Claude Code
    // sessions an orchestrated one runs.
    const sessions =
      c.agentId === CLAUDE_CLI
        ? [id]
        : isOrchestrated(c.agentId)
          ? legSessionIds(id, c.tolvar?.legs, CLAUDE_CLI)
          : [];
    for (const session of sessions) {
      agent
        .claudeSessionTitle(r, session, clean)
        .catch(logFailure('agent', 'rename the Claude Code session'));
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
    set((s) => ({ conversations: [...s.conversations, c], activeId: c.id }));
    useAgentLayoutStore.getState().openPanel();
    return c.id;
  },

  dismissError: (id) => updateConversation(id, (c) => setError(c, null)),
  setDraft: (id, draft) => updateConversation(id, (c) => (c.draft === draft ? c : { ...c, draft })),
  setModel: (id, model) => updateConversation(id, (c) => ({ ...c, model })),
  setEffort: (id, effort) => updateConversation(id, (c) => ({ ...c, effort })),
  setMode: (id, mode) => updateConversation(id, (c) => ({ ...c, mode: normaliseMode(mode) })),
  setReliance: (id, reliance) => {
    const before = findConversation(id)?.reliance;
    updateConversation(id, (c) => ({ ...c, reliance: normaliseReliance(reliance) }));
    // The user chose how much to lean on Claude: a reported limit no longer decides it.
    if (before !== undefined && before !== findConversation(id)?.reliance)
      useRelianceStore.getState().clear();
  },

  dismissStep: (id, stepId) =>
    updateConversation(id, (c) =>
      mapBlocks(c, (b) =>
        b.kind === 'tool' && b.tool.id === stepId && b.tool.status === 'error'
          ? { ...b, tool: { ...b.tool, dismissed: true } }
          : b,
      ),
    ),

  applyOffload: (id, written) => updateConversation(id, (c) => applyOffloaded(c, written)),

  markArtifactSaved: (id, artifactId, savedTo) =>
    updateConversation(id, (c) =>
      mapBlocks(c, (b) =>
        b.kind === 'artifact' && b.artifact.id === artifactId ? { ...b, savedTo } : b,
      ),
    ),
}));

// ---- the counts the frame shows, and saving: the lists go to the writers as they change ----

useConversationStore.subscribe((s, prev) => {
  if (s.conversations !== prev.conversations) {
    const waiting = s.conversations.filter(
      (c) => c.pendingEdits.length || c.pendingCommands.length,
    ).length;
    const working = s.conversations.filter(
      (c) => c.status === 'busy' || c.status === 'starting',
    ).length;
    if (waiting !== s.waiting || working !== s.working)
      useConversationStore.setState({ waiting, working });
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
  const s = useConversationStore.getState();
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
  useConversationStore.getState().applyOffload(found.conversationId, written);
  scheduleOffload(OFFLOAD_AFTER_MOVE_MS);
}

setOffloadRunner(offloadPass);
