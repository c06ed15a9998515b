// The mount effects that wait for the first paint, and the handlers the frame hands events to
// before they are loaded: the entry of the later chunk (see laterSide.ts). Effects run in this
// order, each once, undone with the frame's own.

import type { Unlisten } from '../ipc/bridge';
import { useConversationStore } from '../agent/conversationStore';
import { plugClaudeModelsIntoSettings } from '../agent/claudeCatalogSource';
import { startAgentSide } from '../agent/wiring';
import { startCountsReporter } from '../desk/conversationCounts';
import { listenRemoteRequests } from '../remote/requests';
import { useAgentActivityStore } from '../stores/agentStore';
import type { MountEffect } from './startup';

export { adoptHandedOver } from '../desk/handOver';

/** Keeps the frame's copy of how many conversations wait or work, and whether one shows. */
function mirrorAgentActivity(): Unlisten {
  type Conversations = ReturnType<typeof useConversationStore.getState>;
  const copy = ({ waiting, working, conversations, activeId }: Conversations) =>
    useAgentActivityStore.setState({
      waiting,
      working,
      conversationShown: conversations.some((c) => c.id === activeId),
    });
  copy(useConversationStore.getState());
  return useConversationStore.subscribe((s, before) => {
    if (
      s.waiting !== before.waiting ||
      s.working !== before.working ||
      s.activeId !== before.activeId ||
      s.conversations !== before.conversations
    )
      copy(s);
  });
}

export const LATER_EFFECTS: readonly [name: string, effect: MountEffect][] = [
  ['agent activity in the frame', () => mirrorAgentActivity()],
  ['conversation counts to the desk', () => startCountsReporter()],
  ['Claude models in the settings', () => plugClaudeModelsIntoSettings()],
  ['phone and outside-tool requests', () => listenRemoteRequests()],
  ['agent sessions', () => startAgentSide()],
];
