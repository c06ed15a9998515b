// Opening terminal tabs: the user's new terminals and the terminals that agents open.

import { agent } from '../ipc/commands';
import { logEvent } from '../ipc/devlog';
import { errorText, type Unlisten } from '../ipc/bridge';
import { useSettingsStore } from '../settings/settingsStore';
import { usePanelStore, type TerminalTab } from '../stores/panelStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { attach, connect, type TerminalSession } from './transport';

export const NEW_TERMINAL_TITLE = 'Rookar: Shell';

/** The tab's session as the transport made it (every terminal tab gets one). */
export function tabSession(tab: TerminalTab): TerminalSession {
  return tab.session as TerminalSession;
}

/**
 * "+" and "New Terminal": a shell in the open folder (none without one) with the shell setting,
 * 80 × 24 (or the size given) until the view fits it. A failing spawn rejects and adds no tab.
 */
export async function newTerminal(size = { cols: 80, rows: 24 }): Promise<void> {
  const session = await connect({
    kind: 'local',
    cwd: useWorkspaceStore.getState().root,
    shell: useSettingsStore.getState().settings.shell ?? null,
    cols: size.cols,
    rows: size.rows,
  });
  usePanelStore.getState().addTab({ id: crypto.randomUUID(), title: NEW_TERMINAL_TITLE, session });
}

export interface AgentTerminalOpen {
  sessionId: string;
  id: string;
  title: string;
  command: string;
}

/** agent:terminal-open: the dev log notes it and a tab joins the agent's running session. */
export async function openAgentTerminal(event: AgentTerminalOpen): Promise<void> {
  logEvent('agent', 'info', `terminal started: ${event.command} (${event.sessionId.slice(0, 8)})`);
  try {
    const session = await attach(event.id);
    usePanelStore.getState().addTab({ id: `agent-${event.id}`, title: event.title, session });
  } catch (error) {
    logEvent(
      'agent',
      'error',
      `could not open the terminal for ${event.command}: ${errorText(error)}`,
    );
  }
}

/** Subscribes openAgentTerminal to agent:terminal-open (the agent side wires it at start). */
export function listenAgentTerminals(): Promise<Unlisten> {
  return agent.onTerminalOpen((event) => {
    void openAgentTerminal(event);
  });
}
