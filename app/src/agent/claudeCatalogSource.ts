// The settings view's Agents section reads Claude Code's model list through this adapter, so the
// defaults it offers are the ones the conversation pickers offer.

import { useMemo } from 'react';
import {
  EFFORT_CHOICES,
  registerClaudeCatalog,
  type ClaudeCatalogSource,
  type ClaudeCatalogView,
} from '../settings/claudeCatalog';
import type { Unlisten } from '../ipc/bridge';
import { cliChoices, cliStatusLine } from './claudeModels';
import { useClaudeModelsStore } from './claudeModelsStore';

function useCatalogView(): ClaudeCatalogView {
  const cli = useClaudeModelsStore((s) => s.cli);
  const phase = useClaudeModelsStore((s) => s.phase);
  const progress = useClaudeModelsStore((s) => s.progress);
  const models = useMemo(
    () => cliChoices(cli).map(({ id, label, hint }) => ({ id, label, hint })),
    [cli],
  );
  const busy = phase !== 'idle';
  return {
    models,
    efforts: [...EFFORT_CHOICES],
    status: cliStatusLine(cli, Date.now(), busy ? progress : null),
    busy,
    asked: cli !== null || busy,
  };
}

export const claudeModelsCatalog: ClaudeCatalogSource = {
  useView: useCatalogView,
  refresh: (force) => void useClaudeModelsStore.getState().refresh({ force }),
};

export function plugClaudeModelsIntoSettings(): Unlisten {
  registerClaudeCatalog(claudeModelsCatalog);
  return () => registerClaudeCatalog(null);
}
