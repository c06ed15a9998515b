// The panel header in terminal mode: the label, one button per terminal tab with its close
// button (which asks in place first), and "+".

import { useState } from 'react';
import { usePanelStore } from '../stores/panelStore';
import { logEvent } from '../ipc/devlog';
import { errorText } from '../ipc/bridge';
import { newTerminal } from './terminals';
import './terminal.css';

export function openNewTerminal(): void {
  newTerminal().catch((error) =>
    logEvent('pty', 'error', `could not start a terminal: ${errorText(error)}`),
  );
}

export default function TerminalTabs() {
  const { tabs, activeId, setActive, closeTab } = usePanelStore();
  const [confirming, setConfirming] = useState<string | null>(null);

  return (
    <div className="terminal-tabs">
      <span className="terminal-tabs-separator" aria-hidden="true" />
      <span className="terminal-tabs-label">⚡ Rookar</span>
      {tabs.map((tab) => (
        <div key={tab.id} className={`terminal-tab${tab.id === activeId ? ' active' : ''}`}>
          <button className="terminal-tab-title" onClick={() => setActive(tab.id)}>
            {tab.title}
          </button>
          {confirming === tab.id ? (
            <span className="terminal-tab-confirm">
              Close?
              <button
                title="Yes, close"
                onClick={() => {
                  setConfirming(null);
                  closeTab(tab.id);
                }}
              >
                ✓
              </button>
              <button title="Cancel" onClick={() => setConfirming(null)}>
                ✕
              </button>
            </span>
          ) : (
            <button
              className="terminal-tab-close"
              title="Close terminal"
              onClick={() => setConfirming(tab.id)}
            >
              ×
            </button>
          )}
        </div>
      ))}
      <button className="terminal-tab-new" title="New Terminal" onClick={openNewTerminal}>
        +
      </button>
    </div>
  );
}
