// The agent status line above the editor panes in agent mode: what the agent is doing, what it
// needs from the user, or that it waits for the next instruction.

import { useConversationStore } from './conversationStore';
import { useAgentLayoutStore } from './layoutStore';
import { agentPhase } from './panel/groups';
import { busyText } from './panel/ConversationView';
import { acceptAllEdits } from './sessionEvents';

export default function AgentStatusLine() {
  const c = useConversationStore((s) => s.conversations.find((x) => x.id === s.activeId) ?? null);
  const panelOpen = useAgentLayoutStore((s) => s.panelOpen);
  const phase = agentPhase(panelOpen, c);
  if (!c || phase === 'none') return null;
  if (phase === 'working')
    return (
      <div className="agent-status-line" role="status">
        <span className="spinner" aria-hidden="true" />{' '}
        {c.status === 'busy' ? busyText(c, 'Working…').title : 'Working…'}
      </div>
    );
  if (phase === 'needs') {
    const e = c.pendingEdits.length;
    const n = c.pendingCommands.length;
    const parts = [];
    if (e) parts.push(`${e} proposed ${e === 1 ? 'change' : 'changes'}`);
    if (n) parts.push(`${n} ${n === 1 ? 'command' : 'commands'} to approve`);
    return (
      <div className="agent-status-line agent-status-line--needs" role="status">
        Agent needs you: {parts.join(' · ')}
        {e > 0 && (
          <button type="button" onClick={() => void acceptAllEdits(c.id)}>
            Apply all
          </button>
        )}
        <button type="button" onClick={() => useAgentLayoutStore.getState().openPanel()}>
          Open panel
        </button>
      </div>
    );
  }
  if (c.turns.length === 0) return null;
  return (
    <div className="agent-status-line" role="status">
      Agent is waiting on your next instruction
      <button type="button" onClick={() => useAgentLayoutStore.getState().focusComposer()}>
        Reply (Ctrl+Shift+A)
      </button>
    </div>
  );
}
