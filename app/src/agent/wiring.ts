// The agent side's start-up: the session events folded into the conversations, agents' terminals, the
// catalog, the sleep check, the folder binding and the editor-context pushes.

import { agent } from '../ipc/commands';
import type { Unlisten } from '../ipc/bridge';
import { logEvent } from '../ipc/devlog';
import { useEditorStore } from '../stores/editorStore';
import { useProblemsStore } from '../problems/problemsStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { listenAgentTerminals } from '../terminal/terminals';
import { listApiModels } from './api/client';
import { setClaudeModelsSeams } from './claudeModelsStore';
import { useConversationStore } from './conversationStore';
import { pushEditorContext } from './editorLink';
import type { PermissionPayload } from './fold';
import { useAgentLayoutStore } from './layoutStore';
import { hibernateIdle } from './sessions';
import { setCopilotTurn } from './tolvar/copilotSeam';
import {
  applyAutoPermission,
  applyCommandOutput,
  applyPermission,
  applyState,
  applyUpdate,
} from './sessionEvents';

const SLEEP_CHECK_MS = 60_000;
const CONTEXT_QUIET_MS = 250;

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === 'object' ? (v as Obj) : {});
const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** Everything the agent side listens to; the answer undoes it all. */
export function startAgentSide(): Unlisten {
  const store = () => useConversationStore.getState();
  const undo: Unlisten[] = [];
  let disposed = false;
  // The Copilot rounds (and the Tolvar turn they serve) load with the first round.
  setCopilotTurn((conversation, decision) =>
    import('./copilot/tolvarCopilot').then((m) => m.runTolvarCopilot(conversation, decision)),
  );
  const keep = (p: Promise<Unlisten>) =>
    p.then(
      (u) => (disposed ? u() : undo.push(u)),
      () => undefined,
    );

  keep(agent.onUpdate((p) => applyUpdate(str(obj(p).sessionId), obj(p).update)));
  keep(agent.onPermission((p) => applyPermission(obj(p) as unknown as PermissionPayload)));
  keep(agent.onPermissionAuto((p) => applyAutoPermission(obj(p) as unknown as PermissionPayload)));
  keep(
    agent.onState((p) => {
      const e = obj(p).error;
      applyState(str(obj(p).sessionId), str(obj(p).state), typeof e === 'string' ? e : null);
    }),
  );
  keep(
    agent.onLog((p) =>
      logEvent('agent', obj(p).level === 'error' ? 'error' : 'info', str(obj(p).message)),
    ),
  );
  keep(
    agent.onCommandOutput((p) =>
      applyCommandOutput(str(obj(p).sessionId), obj(p).stream, obj(p).text),
    ),
  );
  keep(listenAgentTerminals());
  // The pickers list the API's models through the lazily loaded client library.
  setClaudeModelsSeams({ lister: listApiModels });

  void store().loadAgents();
  const sleep = setInterval(() => hibernateIdle(), SLEEP_CHECK_MS);
  undo.push(() => clearInterval(sleep));

  // The conversations follow the open folder.
  void store().bindWorkspace(useWorkspaceStore.getState().root);
  undo.push(
    useWorkspaceStore.subscribe((s, prev) => {
      if (s.root !== prev.root) void store().bindWorkspace(s.root);
    }),
  );

  // Agents see what the user has open and what the language servers report: pushed after the
  // editor or the diagnostics settle, while anyone listens.
  let contextTimer: ReturnType<typeof setTimeout> | null = null;
  const contextChanged = () => {
    if (contextTimer !== null) clearTimeout(contextTimer);
    contextTimer = setTimeout(() => {
      contextTimer = null;
      const running = store().conversations.some(
        (c) => c.init && (c.status === 'idle' || c.status === 'busy'),
      );
      // Tab and cursor changes that leave the context as it was are not sent again.
      if (useAgentLayoutStore.getState().panelOpen && running)
        void pushEditorContext({ onlyIfChanged: true });
    }, CONTEXT_QUIET_MS);
  };
  undo.push(useEditorStore.subscribe(contextChanged));
  undo.push(useProblemsStore.subscribe(contextChanged));
  undo.push(() => {
    if (contextTimer !== null) clearTimeout(contextTimer);
  });

  return () => {
    disposed = true;
    for (const u of undo.splice(0)) u();
  };
}
