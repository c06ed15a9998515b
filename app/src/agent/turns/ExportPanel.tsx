// "Export as Markdown": copy the conversation, or save it under a path in the workspace (asking
// before an existing file is replaced).

import { useMemo, useState } from 'react';
import { fs } from '../../ipc/commands';
import { errorText } from '../../ipc/bridge';
import { joinPath } from '../../paths';
import { useWorkspaceStore } from '../../stores/workspaceStore';
import { openFileInEditor } from '../editorLink';
import type { Conversation } from '../types';
import { conversationMarkdown, defaultExportPath, exportPathError } from './exportMarkdown';

export function ExportPanel({ c, onClose }: { c: Conversation; onClose(): void }) {
  const root = useWorkspaceStore((s) => s.root);
  const text = useMemo(() => conversationMarkdown(c), [c]);
  const [path, setPath] = useState(() => defaultExportPath(c.title));
  const [message, setMessage] = useState<string | null>(null);
  const [confirm, setConfirm] = useState(false);
  const [saved, setSaved] = useState<string | null>(null);

  const copy = () => {
    // Inside the click: the web view lets the page write the clipboard only on a user gesture.
    const p = navigator.clipboard?.writeText(text);
    if (!p) return setMessage('Could not copy: the clipboard is not available');
    p.then(
      () => setMessage('Copied the conversation as Markdown.'),
      (e) => setMessage(`Could not copy: ${errorText(e)}`),
    );
  };

  const save = async (replace: boolean) => {
    setSaved(null);
    const refused = exportPathError(root, path);
    if (refused) return setMessage(refused);
    const full = joinPath(root!, path.trim());
    try {
      if (!replace) {
        const [stat] = await fs.stat([full]);
        if (stat?.exists) {
          setConfirm(true);
          return setMessage('That file exists. Press Replace it to overwrite it.');
        }
      }
      await fs.write(full, text, root!);
      setConfirm(false);
      setMessage(null);
      setSaved(path.trim());
    } catch (e) {
      setMessage(`Could not save: ${errorText(e)}`);
    }
  };

  return (
    <div className="export-panel" role="dialog" aria-label="Export as Markdown">
      <div className="export-head">
        Export as Markdown
        <button type="button" title="Close" onClick={onClose}>
          ×
        </button>
      </div>
      <button type="button" onClick={copy}>
        Copy
      </button>
      <input
        aria-label="Where to save it, relative to the workspace"
        title="Relative to the workspace. The default is under .qzv/quorvane/local/, which is not committed."
        value={path}
        onChange={(e) => {
          setPath(e.target.value);
          setConfirm(false);
        }}
      />
      <button type="button" onClick={() => void save(false)}>
        Save
      </button>
      {confirm && (
        <button type="button" onClick={() => void save(true)}>
          Replace it
        </button>
      )}
      {message && <div className="export-message">{message}</div>}
      {saved && (
        <div className="export-message">
          Saved to{' '}
          <button type="button" className="link" onClick={() => openFileInEditor(saved)}>
            {saved}
          </button>
        </div>
      )}
    </div>
  );
}
