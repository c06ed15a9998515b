// The status bar's language-server item: the state of the active file's server, and a menu with
// what that state means, a restart and the dev log.

import { lsp } from '../ipc/lsp';
import { logFailure } from '../ipc/devlog';
import { activeTab, useEditorStore } from '../stores/editorStore';
import { usePanelStore } from '../stores/panelStore';
import { usePopover } from '../workbench/usePopover';
import { serverLanguage } from './serverLanguages';
import { statusView, useLspStatusStore } from './lspStatusStore';

export default function LspStatus() {
  const tab = useEditorStore(activeTab);
  const language = tab && !tab.scratch ? serverLanguage(tab.path) : null;
  const status = useLspStatusStore((s) => (language ? s.byLanguage[language] : undefined));
  const { open, setOpen, ref } = usePopover<HTMLSpanElement>();
  if (!language || !status) return null;
  const view = statusView(status);
  const restart = () => {
    setOpen(false);
    lsp.restart(language).catch(logFailure('lsp', 'restart the language server'));
  };
  const openDevLog = () => {
    setOpen(false);
    usePanelStore.getState().setPanelMode('devlog');
  };
  return (
    <span className="status-popover-anchor" ref={ref}>
      <button
        className={`status-item status-lsp status-lsp-${view.tone}`}
        title={view.detail}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {view.label}
      </button>
      {open && (
        <div className="menu status-menu" role="menu" aria-label="Language server">
          <div className="menu-heading">Language server</div>
          <div className="lsp-status-detail">{view.detail}</div>
          {status.state !== 'starting' && (
            <button role="menuitem" onClick={restart}>
              Restart {status.binary}
            </button>
          )}
          <button role="menuitem" onClick={openDevLog}>
            Open Dev Log
          </button>
        </div>
      )}
    </span>
  );
}
