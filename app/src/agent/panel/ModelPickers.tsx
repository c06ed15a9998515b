// The Claude model and effort pickers (the catalog ids as values) and the catalog line, shared by
// the conversation header and the kickoff.

import { useClaudeModelsStore } from '../claudeModelsStore';
import {
  apiChoices,
  apiStatusLine,
  cliChoices,
  cliStatusLine,
  effortChoices,
  withCurrentModel,
} from '../claudeModels';

export const isClaudeAgent = (agentId: string) => agentId.startsWith('claude');

export function useModelChoices(
  agentId: string,
  model: string,
  sessionModels?: { id: string; label: string }[],
) {
  const cli = useClaudeModelsStore((s) => s.cli);
  const api = useClaudeModelsStore((s) => s.api);
  const base =
    sessionModels && sessionModels.length
      ? sessionModels.map((m) => ({ ...m, hint: '' }))
      : agentId === 'claude-api'
        ? apiChoices(api?.models ?? null)
        : cliChoices(cli);
  return withCurrentModel(base, model);
}

export function CatalogLine({ agentId, refresh }: { agentId: string; refresh?: boolean }) {
  const s = useClaudeModelsStore();
  const busy = s.phase !== 'idle';
  const line =
    agentId === 'claude-api'
      ? apiStatusLine(s.api, s.apiError, Date.now())
      : cliStatusLine(s.cli, Date.now(), busy ? s.progress : null);
  return (
    <div className="catalog-line">
      {line}
      {refresh && !busy && agentId !== 'claude-api' && (
        <button type="button" title="Ask again now" onClick={() => void s.refresh({ force: true })}>
          Refresh
        </button>
      )}
    </div>
  );
}

export function ModelPickers({
  agentId,
  model,
  effort,
  onModel,
  onEffort,
  labels,
  sessionModels,
}: {
  agentId: string;
  model: string;
  effort: string;
  onModel(id: string): void;
  onEffort(id: string): void;
  labels: { model: string; effort: string; modelTitle?: string; effortTitle?: string };
  sessionModels?: { id: string; label: string }[];
}) {
  const choices = useModelChoices(agentId, model, sessionModels);
  const efforts = effortChoices(
    choices.find((c) => c.id === model),
    effort,
  );
  return (
    <>
      <select
        aria-label={labels.model}
        title={labels.modelTitle}
        value={model}
        onChange={(e) => onModel(e.target.value)}
      >
        {choices.map((c) => (
          <option key={c.id} value={c.id} title={c.hint}>
            {c.label}
          </option>
        ))}
      </select>
      <select
        aria-label={labels.effort}
        title={labels.effortTitle}
        value={effort}
        onChange={(e) => onEffort(e.target.value)}
      >
        {efforts.map((e) => (
          <option key={e.id} value={e.id}>
            {e.label}
          </option>
        ))}
      </select>
    </>
  );
}
