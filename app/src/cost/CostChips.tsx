// A turn's cost chips, one per participant and step; a click opens the cost view.

import { chipText, chipTooltip } from '../agent/costText';
import { useAgentLayoutStore } from '../agent/layoutStore';
import type { CostEntry } from '../agent/types';

export function CostChips({ entries }: { entries: CostEntry[] | undefined }) {
  if (!entries || entries.length === 0) return null;
  return (
    <span className="cost-chips">
      {entries.map((e, i) => (
        <button
          // The header lists every turn's entries, so participant and step repeat.
          key={`${i}-${e.participant}-${e.step}`}
          type="button"
          className="cost-chip"
          title={chipTooltip(e)}
          onClick={() => useAgentLayoutStore.getState().openCostView()}
        >
          {chipText(e)}
        </button>
      ))}
    </span>
  );
}
