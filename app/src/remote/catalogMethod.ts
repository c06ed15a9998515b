// agent.catalog: the agents the remote side may start, with the Claude models, efforts and
// reliance stops the desk's own pickers offer, and the defaults a new conversation gets.

import { useConversationStore } from '../agent/conversationStore';
import { useClaudeModelsStore } from '../agent/claudeModelsStore';
import { apiChoices, cliChoices, EFFORT_CHOICES } from '../agent/claudeModels';
import { RELIANCE_STOPS } from '../agent/relianceStops';
import { readPrePromptFile } from '../agent/prePrompt';
import { useSettingsStore } from '../settings/settingsStore';
import type { RemoteContext } from './context';

const AUTO_RELIANCE = { id: 5, name: 'Auto', line: 'Follows your Claude limits, turn by turn.' };

const takesClaudeModels = (id: string) => id.startsWith('claude') || id.startsWith('tolvar');

export async function agentCatalog(ctx: RemoteContext) {
  const conversations = useConversationStore.getState();
  if (!conversations.agents) await conversations.loadAgents();
  const { agents, activeId } = useConversationStore.getState();
  const list = agents ?? [];
  const active = useConversationStore.getState().conversations.find((c) => c.id === activeId);
  const available = list.filter((a) => a.available);
  const activeAgent = available.find((a) => a.id === active?.agentId);
  const models = useClaudeModelsStore.getState();
  const fromCli = (models.cli?.models?.length ?? 0) > 0;
  const fromApi = !fromCli && (models.api?.models?.length ?? 0) > 0;
  const choices = fromApi ? apiChoices(models.api?.models ?? null) : cliChoices(models.cli);
  const s = useSettingsStore.getState().settings;
  const root = ctx.root();
  return {
    agents: list.map((a) => ({
      id: a.id,
      name: a.name,
      description: a.description ?? '',
      available: a.available,
      models: takesClaudeModels(a.id),
      reliance: a.id === 'tolvar',
    })),
    defaultAgent: activeAgent?.id ?? available[0]?.id ?? null,
    models: choices.map(({ id, label, hint, efforts }) => ({ id, label, hint, efforts })),
    modelsSource: fromCli ? 'claude-code' : fromApi ? 'api' : 'none',
    efforts: EFFORT_CHOICES,
    reliance: [
      AUTO_RELIANCE,
      ...RELIANCE_STOPS.map((r) => ({ id: r.stop, name: r.name, line: r.line })),
    ],
    defaults: { model: s.agentModel, effort: s.agentEffort, reliance: s.claudeReliance },
    prePrompt: {
      on: s.agentPrePromptOn,
      everyone: s.agentPrePrompt,
      project: root ? await readPrePromptFile(root) : '',
    },
  };
}
