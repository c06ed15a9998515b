// The status bar's language-server item: the state of the active file's server, click to restart
// it when it is not running well.

import { lsp } from '../ipc/lsp';
import { logFailure } from '../ipc/devlog';
import { activeTab, useEditorStore } from '../stores/editorStore';
import { serverLanguage } from './serverLanguages';
import { statusLabel, statusTitle, useLspStatusStore } from './lspStatusStore';

export default function LspStatus() {
  const tab = useEditorStore(activeTab);
  const language = tab && !tab.scratch ? serverLanguage(tab.path) : null;
  const status = useLspStatusStore((s) => (language ? s.byLanguage[language] : undefined));
  if (!language || !status) return null;
  const restartable = status.state !== 'ready' && status.state !== 'starting';
  const restart = () =>
    lsp.restart(language).catch(logFailure('lsp', 'restart the language server'));
  return (
    <button
      className={`status-item status-lsp status-lsp-${status.state}`}
      title={restartable ? `${statusTitle(status)} — click to restart` : statusTitle(status)}
      onClick={restartable ? restart : undefined}
    >
      {statusLabel(status)}
    </button>
  );
}
