// The changes the remote side is told about without asking: a conversation's row when its status,
// approvals or fields change, its last turn while it grows (at most every 250 ms), its end, and
// the folder changing or finishing loading. Each conversation is compared by a small signature,
// so that a store change that touched nothing a phone shows sends nothing.

import { useConversationStore } from '../agent/conversationStore';
import type { Conversation, Turn } from '../agent/types';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { fitTurn } from './fitTurns';
import { conversationGates, conversationRow, remoteTurn } from './shapes';

export const TURN_PUSH_DELAY_MS = 250;

/** Sends one push: to every phone, or to `device` alone. */
export type Push = (method: string, payload: unknown, device?: string) => void;

interface Signature {
  status: string;
  rowFields: string;
  waiting: number;
  gates: string;
  turn: string;
}

function turnSignature(turns: Turn[]): string {
  const last = turns.at(-1);
  if (!last) return '0';
  const parts: (string | number)[] = [
    turns.length,
    last.id,
    last.blocks.length,
    last.stopReason ?? '',
  ];
  for (const b of last.blocks) {
    if (b.kind === 'tool') {
      parts.push(b.tool.status, b.tool.result?.length ?? 0, b.tool.error?.length ?? 0);
    } else if (b.kind === 'artifact') {
      parts.push(String(b.savedTo ?? ''), String(b.artifact.state ?? ''));
    } else {
      parts.push(b.text.length);
    }
  }
  return parts.join('|');
}

function signatureOf(c: Conversation): Signature {
  return {
    status: c.status,
    rowFields: JSON.stringify([c.title, c.mode, c.reliance, c.parked, c.model, c.effort]),
    waiting: c.pendingEdits.length + c.pendingCommands.length,
    gates: [...c.pendingEdits, ...c.pendingCommands].map((p) => p.requestId).join(','),
    turn: turnSignature(c.turns),
  };
}

export interface ChangeStream {
  /** Sends every conversation's row again to one phone, which came online. */
  resendTo(device: string): void;
  stop(): void;
}

/** Follows the conversation and workspace stores and pushes what the remote side shows. */
export function startChangeStream(push: Push): ChangeStream {
  const seen = new Map<string, Signature>();
  const queued = new Set<string>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let hydrating = useConversationStore.getState().hydrating;
  let root = useWorkspaceStore.getState().root;

  const flushTurns = () => {
    timer = null;
    const { conversations } = useConversationStore.getState();
    for (const id of queued) {
      const c = conversations.find((x) => x.id === id);
      const last = c?.turns.at(-1);
      if (!c || !last) continue;
      push('agent.turn', {
        conversation: id,
        index: c.turns.length - 1,
        turn: fitTurn(remoteTurn(last)),
      });
    }
    queued.clear();
  };

  const observe = () => {
    const { conversations, activeId } = useConversationStore.getState();
    const present = new Set<string>();
    for (const c of conversations) {
      present.add(c.id);
      const next = signatureOf(c);
      const before = seen.get(c.id);
      seen.set(c.id, next);
      if (!before) {
        push('agent.status', { conversation: conversationRow(c, activeId) });
        continue;
      }
      if (next.gates !== before.gates) {
        push('agent.gate.pending', { conversation: c.id, gates: conversationGates(c) });
      }
      if (
        next.status !== before.status ||
        next.waiting !== before.waiting ||
        next.rowFields !== before.rowFields
      ) {
        push('agent.status', { conversation: conversationRow(c, activeId) });
      }
      if (next.turn !== before.turn) {
        queued.add(c.id);
        if (!timer) timer = setTimeout(flushTurns, TURN_PUSH_DELAY_MS);
      }
    }
    for (const id of [...seen.keys()]) {
      if (present.has(id)) continue;
      seen.delete(id);
      queued.delete(id);
      push('agent.closed', { conversation: id });
    }
  };

  const unsubscribeConversations = useConversationStore.subscribe((state) => {
    if (hydrating && !state.hydrating && state.boundRoot) {
      push('agent.restored', { path: state.boundRoot });
    }
    hydrating = state.hydrating;
    observe();
  });
  const unsubscribeWorkspace = useWorkspaceStore.subscribe((state) => {
    if (state.root === root) return;
    root = state.root;
    push('project.changed', { path: root });
  });
  observe();

  return {
    resendTo(device) {
      const { conversations, activeId } = useConversationStore.getState();
      for (const c of conversations) {
        push('agent.status', { conversation: conversationRow(c, activeId) }, device);
      }
    },
    stop() {
      unsubscribeConversations();
      unsubscribeWorkspace();
      if (timer) clearTimeout(timer);
      timer = null;
      queued.clear();
    },
  };
}
