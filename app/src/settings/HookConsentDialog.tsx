import { useEffect, useRef } from 'react';
import { useOverlayAnnouncement } from '../workbench/Overlays';
import { DialogFrame } from '../workbench/DialogFrame';
import { useConnectedAppsStore } from './connectedAppsStore';

const TITLE = "A program wants to use this computer's conversations";

/**
 * The question an unknown outside program raises on the local hook. Deny has the focus, and
 * Escape or a click outside the dialog denies too: a stray keypress never lets a program in.
 */
export function HookConsentDialog() {
  const pending = useConnectedAppsStore((s) => s.pending);
  const answer = useConnectedAppsStore((s) => s.answer);
  const denyRef = useRef<HTMLButtonElement>(null);
  useOverlayAnnouncement('hook-consent', pending !== null);
  useEffect(() => {
    if (pending) denyRef.current?.focus();
  }, [pending]);
  if (!pending) return null;
  const deny = () => void answer(pending.n, false);
  return (
    <DialogFrame className="hook-consent" role="alertdialog" label={TITLE} onClose={deny}>
      <h2>{TITLE}</h2>
      <p>
        <strong>{pending.name}</strong>
        {pending.path && (
          <>
            {' '}
            (<code className="hook-consent-path">{pending.path}</code>)
          </>
        )}{' '}
        wants to start and watch conversations on this computer.
      </p>
      {pending.script && (
        <p>
          It runs the script <code className="hook-consent-script">{pending.script}</code> (file id{' '}
          <span title={pending.scriptHash}>{pending.scriptHash.slice(0, 12)}</span>). Allowing it
          allows this script only, not other scripts of the same program.
        </p>
      )}
      <p>
        It can open a project, start a conversation, send prompts and read what the agent says. It
        cannot approve an edit or a command, change a policy, or read a file — Scrivlet refuses
        those over this connection. You can revoke this later in Settings → Phone Companion →
        Connected apps.
      </p>
      <p>
        Program id <span title={pending.exeHash}>{pending.exeHash.slice(0, 12)}</span>
      </p>
      <div className="dialog-buttons">
        <button ref={denyRef} className="secondary-button" onClick={deny}>
          Deny
        </button>
        <button className="primary-button" onClick={() => void answer(pending.n, true)}>
          Allow
        </button>
      </div>
    </DialogFrame>
  );
}
