// The card of a file Copilot produced in a turn: what it is, a preview for images, and saving it
// elsewhere on disk or into the workspace.

import { useEffect, useState } from 'react';
import { copilot, fs } from '../../ipc/commands';
import { errorText } from '../../ipc/bridge';
import { dialog } from '../../ipc/plugins';
import { baseName, joinPath } from '../../paths';
import { useWorkspaceStore } from '../../stores/workspaceStore';
import { useConversationStore } from '../conversationStore';
import type { Artifact } from '../types';
import { workspacePathError } from './exportMarkdown';
import { artifactSize, suggestArtifactPath } from './artifactPath';

const LAST_DIR = 'qor.artifact.lastDir';

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function lastDir(): string | null {
  try {
    return window.localStorage.getItem(LAST_DIR);
  } catch {
    return null;
  }
}

function rememberDir(path: string): void {
  const cut = path.lastIndexOf('/');
  if (cut <= 0) return;
  try {
    window.localStorage.setItem(LAST_DIR, path.slice(0, cut));
  } catch {
    // Only the next dialog's starting folder is lost.
  }
}

function Preview({ path }: { path: string }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    copilot.artifactPreview(path).then(
      (url) => alive && setSrc(url),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [path]);
  return src ? <img className="artifact-preview" src={src} alt="" /> : null;
}

export function ArtifactCard({
  conversationId,
  artifact,
}: {
  conversationId: string;
  artifact: Artifact;
}) {
  const root = useWorkspaceStore((s) => s.root);
  const [into, setInto] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const name = text(artifact.name);
  const mime = text(artifact.mime);
  const from = text(artifact.path);
  const state = text(artifact.state) || 'complete';
  const savedTo = text(artifact.savedTo);
  const complete = state === 'complete' && !!from;

  const saveAs = async () => {
    const dir = lastDir();
    const file = name || baseName(from) || 'copilot-artifact';
    const to = await dialog
      .save({ title: 'Save the file Copilot produced', defaultPath: dir ? `${dir}/${file}` : file })
      .catch(() => null);
    if (!to) return;
    try {
      const written = await copilot.artifactSaveAs(from, to);
      rememberDir(written || to);
      setMessage(`Saved to ${written || to}`);
    } catch (e) {
      setMessage(`Could not save: ${errorText(e)}`);
    }
  };

  const openInto = async () => {
    if (!root) return;
    const stat = async (rels: string[]) =>
      (await fs.stat(rels.map((r) => joinPath(root, r)))).map((s) => ({
        exists: !!s?.exists,
        isDir: !!s?.isDir,
      }));
    setInto(await suggestArtifactPath(artifact, stat).catch(() => name || 'copilot-artifact'));
  };

  const saveInto = async () => {
    if (!root || into === null) return;
    const rel = into.trim();
    const refused = workspacePathError(root, rel);
    if (refused) return setMessage(refused);
    try {
      await copilot.artifactSave(root, rel, from);
      useConversationStore.getState().markArtifactSaved(conversationId, artifact.id, rel);
      setInto(null);
      setMessage(null);
    } catch (e) {
      setMessage(`Could not save: ${errorText(e)}`);
    }
  };

  return (
    <div className="turn-artifact" role="group" aria-label={name || 'a file Copilot produced'}>
      <div className="artifact-head">
        <span className="artifact-name">{name || 'a file Copilot produced'}</span>
        <span className="artifact-meta">
          {text(artifact.source) === 'download'
            ? 'captured from Copilot’s download'
            : 'read out of the answer'}
          {' · '}
          {mime || 'unknown type'}
          {' · '}
          {artifactSize(artifact.size)}
        </span>
      </div>
      {complete && mime.startsWith('image/') && <Preview path={from} />}
      {!complete && <div className="artifact-state">{state}</div>}
      {savedTo && <div className="artifact-saved">Saved to {savedTo}</div>}
      {complete && (
        <div className="artifact-actions">
          <button type="button" onClick={() => void saveAs()}>
            Save as…
          </button>
          {root && (
            <button
              type="button"
              title="Type a path inside the workspace instead"
              onClick={() => void openInto()}
            >
              Into workspace…
            </button>
          )}
        </div>
      )}
      {into !== null && (
        <div className="artifact-into">
          <input
            aria-label="Where to save this file, relative to the workspace root"
            value={into}
            onChange={(e) => setInto(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void saveInto();
              if (e.key === 'Escape') setInto(null);
            }}
          />
          <button type="button" onClick={() => void saveInto()}>
            Save
          </button>
        </div>
      )}
      {message && <div className="artifact-message">{message}</div>}
    </div>
  );
}
