// The panel body in terminal mode: every tab's view stays mounted (only the active one shows), so
// switching tabs keeps each emulator and its scrollback.

import { usePanelStore } from '../stores/panelStore';
import { openNewTerminal } from './TerminalTabs';
import { TerminalView } from './TerminalView';
import { tabSession } from './terminals';
import './terminal.css';

export default function TerminalPanel() {
  const tabs = usePanelStore((s) => s.tabs);
  const activeId = usePanelStore((s) => s.activeId);

  if (tabs.length === 0) {
    return (
      <div className="terminal-empty">
        <button onClick={openNewTerminal}>New Terminal</button>
      </div>
    );
  }
  return (
    <div className="terminal-views">
      {tabs.map((tab) => (
        <TerminalView key={tab.id} session={tabSession(tab)} active={tab.id === activeId} />
      ))}
    </div>
  );
}
