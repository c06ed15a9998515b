// The stage's file viewer: a read-only view of one workspace file (unsaved editor contents win
// over the disk), reloaded shortly after the file changes, with a highlighted line range.

import { useEffect, useRef, useState } from 'react';
import { fs } from '../../ipc/commands';
import { errorText } from '../../ipc/bridge';
import { useEditorStore } from '../../stores/editorStore';
import { absolute, openFileInEditor } from '../editorLink';

export const VIEWER_LIMIT = 2 * 1024 * 1024;
const RELOAD_AFTER_MS = 150;

type Shown =
  | { kind: 'opening' }
  | { kind: 'text'; text: string; unsaved: boolean; deleted: boolean }
  | { kind: 'message'; text: string; openInEditor?: boolean };

const mb = (n: number) => `${(n / (1024 * 1024)).toFixed(1)} MB`;

/** What the viewer shows for a file's stat and text. */
export function viewerState(
  stat: { exists: boolean; isDir: boolean; size: number } | undefined,
  text: string | null,
  path: string,
): Shown {
  if (!stat || !stat.exists) return { kind: 'message', text: 'This file is not on disk.' };
  if (stat.isDir)
    return { kind: 'message', text: 'This is a folder. Pick a file inside it from Files.' };
  if (stat.size > VIEWER_LIMIT)
    return {
      kind: 'message',
      text: `This file is ${mb(stat.size)}. The viewer shows files up to 2.0 MB, so it stays quick while the agent works.`,
      openInEditor: true,
    };
  if (text === null) return { kind: 'message', text: `Could not read ${path}` };
  if (text.includes('\u0000'))
    return { kind: 'message', text: 'This is a binary file, so there is no text to show.' };
  return { kind: 'text', text, unsaved: false, deleted: false };
}

export function FileViewer({ path, line }: { path: string; line: number | null }) {
  const abs = absolute(path);
  const live = useEditorStore((s) => s.liveContents[abs]);
  const saved = useEditorStore((s) => s.savedContents[abs]);
  const [shown, setShown] = useState<Shown>({ kind: 'opening' });
  const [seq, setSeq] = useState(0);
  const lines = useRef<HTMLPreElement>(null);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let unlisten: (() => void) | null = null;
    void fs
      .onChanged((paths) => {
        if (!Array.isArray(paths) || !paths.some((p) => p === abs)) return;
        if (timer) clearTimeout(timer);
        timer = setTimeout(() => setSeq((n) => n + 1), RELOAD_AFTER_MS);
      })
      .then((u) => (unlisten = u));
    return () => {
      if (timer) clearTimeout(timer);
      unlisten?.();
    };
  }, [abs]);

  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const [stat] = await fs.stat([abs]);
        let text: string | null = null;
        if (stat?.exists && !stat.isDir && stat.size <= VIEWER_LIMIT) text = await fs.read(abs);
        if (!alive) return;
        setShown((prev) => {
          const next = viewerState(stat, text, path);
          // A file deleted while shown keeps its last text.
          if ((!stat || !stat.exists) && prev.kind === 'text') return { ...prev, deleted: true };
          return next;
        });
      } catch (error) {
        if (alive)
          setShown({ kind: 'message', text: `Could not read ${path}: ${errorText(error)}` });
      }
    })();
    return () => {
      alive = false;
    };
  }, [abs, path, seq]);

  useEffect(() => {
    if (!line || !lines.current) return;
    const row = lines.current.querySelector(`[data-line="${line}"]`) as HTMLElement | null;
    row?.scrollIntoView?.({ block: 'center' });
  }, [line, shown]);

  if (shown.kind === 'opening') return <div className="viewer-note">Opening…</div>;
  if (shown.kind === 'message')
    return (
      <div className="viewer-note">
        {shown.text}
        {shown.openInEditor && (
          <button type="button" onClick={() => openFileInEditor(path)}>
            Open in editor
          </button>
        )}
      </div>
    );
  const unsaved = live !== undefined && live !== saved;
  const text = unsaved ? live : shown.text;
  return (
    <div className="file-viewer">
      {unsaved && (
        <div className="viewer-note">
          Showing your unsaved edits from the editor, not the copy on disk.
        </div>
      )}
      {shown.deleted && (
        <div className="viewer-note">
          This file was deleted from disk. You are looking at its last contents.
        </div>
      )}
      <pre className="viewer-text" ref={lines}>
        {text.split('\n').map((l, i) => (
          <div
            key={i}
            data-line={i + 1}
            className={line === i + 1 ? 'viewer-line hit' : 'viewer-line'}
          >
            <span className="viewer-no">{i + 1}</span>
            <span className={l.length > 10_000 ? 'viewer-nowrap' : undefined}>{l}</span>
          </div>
        ))}
      </pre>
    </div>
  );
}
