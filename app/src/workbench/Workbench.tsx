import { useEffect } from 'react';
import { dockedPanelWidth, inAgentFocus, useAgentLayoutStore } from '../stores/agentStore';
import { useCopilotStore } from '../stores/copilotStore';
import { useDeskStore } from '../desk/deskStore';
import { DiagPanel } from '../diag/DiagPanel';
import { StallBanner } from '../diag/StallBanner';
import { WhatsNew } from '../whatsnew/WhatsNew';
import { showNotesAfterUpdate } from '../whatsnew/whatsNewStore';
import { useSettingsStore } from '../settings/settingsStore';
import { ActivityBar } from './ActivityBar';
import { EditorArea } from './EditorArea';
import { ExplorerColumn } from './ExplorerColumn';
import { Slot } from './slots';
import { StatusBar } from './StatusBar';
import { TitleBar } from './TitleBar';

function SideFrame({ title, onClose, width }: { title: string; onClose?(): void; width?: number }) {
  return (
    <div className="side-frame" style={width === undefined ? undefined : { width }}>
      <div className="side-frame-header">
        <span>{title}</span>
        {onClose && (
          <button
            className="menu-icon"
            aria-label={`Close ${title}`}
            title="Close"
            onClick={onClose}
          >
            ×
          </button>
        )}
      </div>
    </div>
  );
}

function DeskNotice() {
  const notice = useDeskStore((s) => s.notice);
  const dismiss = useDeskStore((s) => s.dismiss);
  if (!notice) return null;
  return (
    <button className="desk-notice" role="status" onClick={dismiss}>
      {notice}
    </button>
  );
}

export function workbenchClass(panelOpen: boolean, focusMode: boolean, layout: string): string {
  const classes = ['workbench'];
  if (panelOpen) {
    classes.push('workbench--agent');
    if (focusMode) classes.push('workbench--agent-focus');
    classes.push(`workbench--agent-${layout}`);
  }
  return classes.join(' ');
}

export function Workbench({ title }: { title: string }) {
  const agent = useAgentLayoutStore();
  const copilotOpen = useCopilotStore((s) => s.open);
  const closeCopilot = useCopilotStore((s) => s.closePane);
  const copilotWidth = useCopilotStore((s) => s.width);
  const focus = inAgentFocus(agent);

  useEffect(() => {
    void useSettingsStore.getState().ensureLoaded();
    void showNotesAfterUpdate();
  }, []);

  return (
    <div className={workbenchClass(agent.panelOpen, agent.focusMode, agent.layout)}>
      <TitleBar title={title} />
      <div className="workbench-main">
        <ActivityBar />
        <ExplorerColumn inert={focus} />
        <EditorArea inert={focus} />
        {agent.panelOpen && (
          <aside className="agent-panel" aria-label="Agent">
            <Slot
              name="agentPanel"
              placeholder={
                // As wide as the panel that takes its place, so nothing beside it moves then.
                <SideFrame
                  title="Agent"
                  onClose={agent.closePanel}
                  width={agent.focusMode ? undefined : dockedPanelWidth(agent)}
                />
              }
            />
          </aside>
        )}
        {copilotOpen && !focus && (
          <aside className="copilot-column" aria-label="Copilot" style={{ width: copilotWidth }}>
            <Slot
              name="copilotColumn"
              placeholder={<SideFrame title="Copilot" onClose={() => void closeCopilot()} />}
            />
          </aside>
        )}
      </div>
      <StatusBar />
      <DeskNotice />
      <StallBanner />
      <DiagPanel />
      <WhatsNew />
    </div>
  );
}
