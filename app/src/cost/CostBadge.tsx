// The cost badge: the dollars a conversation has spent, with the per-participant lines and the
// all-Claude estimate as its tooltip. The default export is the status bar's badge for the active
// conversation.

import { useConversationStore } from '../agent/conversationStore';
import { costReport, hasCost } from '../agent/costEstimate';
import { badgeLines, badgeText } from '../agent/costText';
import { useAgentLayoutStore } from '../agent/layoutStore';
import type { Conversation } from '../agent/types';

export function CostBadgeFor({
  c,
  className = 'cost-badge',
}: {
  c: Conversation;
  className?: string;
}) {
  if (!hasCost(c)) return null;
  const r = costReport(c);
  return (
    <button
      type="button"
      className={className}
      title={badgeLines(r).join('\n')}
      onClick={() => useAgentLayoutStore.getState().openCostView()}
    >
      {badgeText(r)}
    </button>
  );
}

export default function CostBadge() {
  const c = useConversationStore((s) => s.conversations.find((x) => x.id === s.activeId) ?? null);
  if (!c) return null;
  return <CostBadgeFor c={c} className="status-item cost-badge" />;
}
