// The open folder's own pre-prompt file, edited in place: saved 800 ms after the last keystroke,
// on leaving the field and when the editor goes away with a save pending.

import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../ipc/bridge';
import { prePromptPath, readPrePromptFile, savePrePromptFile } from '../agent/prePrompt';
import { baseName, useWorkspaceStore } from '../stores/workspaceStore';
import { Hint } from './controls';

export const PRE_PROMPT_SAVE_MS = 800;

export default function ProjectPrePrompt() {
  const root = useWorkspaceStore((s) => s.root);
  const [text, setText] = useState('');
  const [status, setStatus] = useState<string | null>(null);
  // What the file held when last read or saved, the text to save, and whether a save is pending.
  const loaded = useRef('');
  const latest = useRef('');
  const pending = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const saveNow = useCallback(() => {
    clearTimeout(timer.current);
    if (!pending.current || !root) return;
    pending.current = false;
    const path = prePromptPath(root);
    const next = latest.current;
    savePrePromptFile(root, next, loaded.current).then(
      (outcome) => {
        if (outcome === 'unchanged') return;
        loaded.current = next.trim();
        setStatus(
          outcome === 'written'
            ? `Saved in ${path}.`
            : `No pre-prompt for this project; ${path} removed.`,
        );
      },
      (e) => setStatus(`Could not save: ${errorText(e)}`),
    );
  }, [root]);

  useEffect(() => {
    setStatus(null);
    if (!root) return;
    let alive = true;
    readPrePromptFile(root).then((fileText) => {
      loaded.current = fileText;
      // A fresh read never overwrites what the user is typing.
      if (alive && !pending.current) {
        latest.current = fileText.trim();
        setText(fileText.trim());
      }
    });
    return () => {
      alive = false;
    };
  }, [root]);

  // Leaving the view (or the folder) saves what is pending.
  useEffect(() => () => saveNow(), [saveNow]);

  if (!root) {
    return (
      <div className="settings-row" id="setting-pre-prompt-project">
        <div className="settings-label">This project</div>
        <Hint>Open a project to give it its own pre-prompt.</Hint>
      </div>
    );
  }
  return (
    <div className="settings-row">
      <label className="settings-label" htmlFor="setting-pre-prompt-project">
        {`This project: ${baseName(root)}`}
      </label>
      <textarea
        id="setting-pre-prompt-project"
        className="settings-input"
        rows={3}
        aria-label="Pre-prompt for this project"
        placeholder="e.g. Read docs/README.md first; we are working on the family app."
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          latest.current = e.target.value;
          pending.current = true;
          clearTimeout(timer.current);
          timer.current = setTimeout(saveNow, PRE_PROMPT_SAVE_MS);
        }}
        onBlur={saveNow}
      />
      {status && <div className="settings-status">{status}</div>}
      <Hint>
        Kept in the project as .qzv/quorvane/pre-prompt.md and committed with it; you may edit the
        file directly.
      </Hint>
    </div>
  );
}
