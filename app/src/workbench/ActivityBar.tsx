import { inAgentFocus, useAgentActivityStore, useAgentLayoutStore } from '../stores/agentStore';
import { useCopilotStore } from '../stores/copilotStore';
import { usePanelStore } from '../stores/panelStore';
import { useViewStore } from '../stores/viewStore';
import { useSettingsStore } from '../settings/settingsStore';
import { agentActivity, showExplorer, toggleCopilot, toggleTerminal } from './actions';
import { Icon, type IconName } from './icons';

interface Item {
  id: string;
  label: string;
  title: string;
  icon: IconName;
  active?: boolean;
  mark?: 'paused' | 'running' | 'attention' | null;
  onClick(): void;
}

function agentTitle(focus: boolean, waiting: boolean): string {
  if (focus) return waiting ? 'Agent needs you (Ctrl+Shift+A)' : 'Agent (Ctrl+Shift+A)';
  return 'Agent mode — the conversation and its stage (Ctrl+Shift+A talks to the docked panel)';
}

export function ActivityBar() {
  const views = useViewStore();
  const agent = useAgentLayoutStore();
  const waiting = useAgentActivityStore((s) => s.waiting);
  const working = useAgentActivityStore((s) => s.working);
  const copilotOpen = useCopilotStore((s) => s.open);
  const panelOpen = usePanelStore((s) => s.panelOpen);
  const openSettings = useSettingsStore((s) => s.openPanel);
  const focus = inAgentFocus(agent);

  const top: Item[] = [
    {
      id: 'explorer',
      label: 'Explorer',
      title: 'Explorer',
      icon: 'explorer',
      active: !focus,
      onClick: showExplorer,
    },
    {
      id: 'search',
      label: 'Search',
      title: 'Go to file (Ctrl+G) / Search (Ctrl+Shift+F)',
      icon: 'search',
      active: views.searchOpen,
      onClick: () => views.openSearch('content'),
    },
    {
      id: 'vcs',
      label: 'Source Control',
      title: 'Source Control (Ctrl+Shift+G)',
      icon: 'vcs',
      active: views.vcsOpen,
      onClick: views.openVcs,
    },
    {
      id: 'debug',
      label: 'Run & Debug',
      title: 'Run & Debug (F5)',
      icon: 'debug',
      active: views.debugOpen,
      mark: views.debugStatus === 'idle' ? null : views.debugStatus,
      onClick: views.openDebug,
    },
    {
      id: 'agent',
      label: 'Agent',
      title: agentTitle(focus, waiting > 0),
      icon: 'agent',
      active: focus,
      mark: waiting > 0 || working > 0 ? 'attention' : null,
      onClick: agentActivity,
    },
    {
      id: 'copilot',
      label: 'Copilot',
      title: 'Copilot — Microsoft 365 Copilot, docked in the workbench',
      icon: 'copilot',
      active: copilotOpen,
      onClick: toggleCopilot,
    },
    {
      id: 'terminal',
      label: 'Terminal',
      title: 'Terminal (Ctrl+`)',
      icon: 'terminal',
      active: panelOpen,
      onClick: toggleTerminal,
    },
  ];
  const settings: Item = {
    id: 'settings',
    label: 'Settings',
    title: 'Settings (Ctrl+,)',
    icon: 'settings',
    onClick: () => openSettings(),
  };

  const button = (item: Item) => (
    <button
      key={item.id}
      className={`activity-item${item.active ? ' active' : ''}${item.mark ? ` mark-${item.mark}` : ''}`}
      title={item.title}
      aria-label={item.label}
      aria-pressed={item.active ?? false}
      onClick={item.onClick}
    >
      <Icon name={item.icon} size={22} />
    </button>
  );

  return (
    <nav className="activity-bar" aria-label="Activity bar">
      {top.map(button)}
      <div className="activity-spacer" />
      {button(settings)}
    </nav>
  );
}
