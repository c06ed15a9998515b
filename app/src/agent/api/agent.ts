// The direct API agent as the page runs it: the loop with the user's key, the desktop's tool
// calls, the conversation's guardrails and the pickers' cached model list.

import { agent } from '../../ipc/commands';
import { useSettingsStore } from '../../settings/settingsStore';
import { readGuardrails } from '../../settings/settingsRecord';
import { useClaudeModelsStore } from '../claudeModelsStore';
import { findConversation } from '../conversationStore';
import { legConversation } from '../tolvar/legs';
import { sdkClient } from './client';
import { runApiPrompt, type Obj, type RunOptions, type Sink } from './loop';

export { apiHistory, cancelApi, forgetApi, setApiHistory } from './loop';

/** Runs a prompt of an in-process session (a "Claude (API key)" conversation or a Claude leg). */
export function runApi(
  sessionId: string,
  prompt: string,
  context: unknown,
  sink: Sink,
  options: RunOptions,
): Promise<{ stopReason: string }> {
  const settings = useSettingsStore.getState().settings;
  const owner = findConversation(legConversation(sessionId) ?? sessionId);
  const g = owner?.guardrails ?? readGuardrails(settings.agentGuardrails);
  const key = String(settings.agentAnthropicKey ?? '');
  return runApiPrompt(sessionId, prompt, context, sink, options, {
    key,
    client: (k) => sdkClient(k),
    toolCall: (id, method, params: Obj) => agent.toolCall(id, method, params as never),
    guardrails: {
      containWorkspace: g.containWorkspace !== false,
      refuseSecrets: g.refuseSecrets !== false,
    },
    models: async () => {
      const store = useClaudeModelsStore.getState();
      await store.refreshApi(key);
      const listed = useClaudeModelsStore.getState().api?.models;
      if (!listed) throw new Error('no model list');
      return listed;
    },
  });
}
