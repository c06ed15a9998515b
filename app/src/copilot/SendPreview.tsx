// The preview of "Send to Copilot": exactly what leaves the machine, what is held back and why,
// before anything is sent. Announced as an overlay, so the docked pane steps aside while it shows.

import { useRef } from 'react';
import { artifactSize } from '../agent/turns/artifactPath';
import { useSettingsStore } from '../settings/settingsStore';
import { DialogFrame } from '../workbench/DialogFrame';
import { useOverlayAnnouncement } from '../workbench/Overlays';
import { useCopilotStore } from './copilotStore';
import { ATTACH_LIMIT, byteSize, recompose, type SendContext } from './gather';

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export function overLimitText(count: number): string {
  const verb = plural(count, 'is', 'are');
  return (
    `Copilot takes ${ATTACH_LIMIT} files per message. ${count} more ${verb} open and ${verb} ` +
    'named above rather than quietly dropped — close a few tabs, or send them in a second message.'
  );
}

/** What the preview shows as the message: the uploads inline when they cannot go as files. */
export function shownMessage(ctx: SendContext, cdpAvailable: boolean | null): SendContext {
  return cdpAvailable === false ? recompose(ctx, true) : ctx;
}

function Body({ ctx: gathered }: { ctx: SendContext }) {
  const cdpAvailable = useCopilotStore((s) => s.cdpAvailable);
  const native = useCopilotStore((s) => s.native);
  const autoSend = useSettingsStore((s) => !!s.settings.copilotAutoSend);
  const sendButton = useRef<HTMLButtonElement>(null);
  const store = useCopilotStore.getState();
  const ctx = gathered;
  const shown = shownMessage(ctx, cdpAvailable);
  const attachBytes = ctx.attachments.reduce((sum, a) => sum + a.bytes, 0);
  const messageBytes = byteSize(shown.message);
  const total = (cdpAvailable === false ? 0 : attachBytes) + messageBytes;
  const sel = ctx.selection;

  return (
    <DialogFrame
      className="copilot-preview"
      label="Send to Copilot"
      initialFocus={sendButton}
      onClose={() => store.cancelPreview()}
    >
      <h2>Send to Copilot</h2>
      <p>
        This leaves your machine for Microsoft 365 Copilot and is sent as a message. Nothing sent
        can be un-sent. If Copilot is still answering, it waits for it to finish first.
      </p>
      {ctx.attachments.length > 0 && (
        <section aria-label="Attachments">
          <h3>
            Attaching {ctx.attachments.length}
            {plural(ctx.attachments.length, ' file', ' files')}, {artifactSize(attachBytes)}
          </h3>
          <ul>
            {ctx.attachments.map((a) => (
              <li key={a.path}>
                <span className="mark">upload</span> {a.rel} · {artifactSize(a.bytes)}
              </li>
            ))}
          </ul>
          <p className="hint">
            {cdpAvailable === false
              ? 'The DevTools Protocol is not available here, so these will be sent as text rather than uploaded. The same bytes leave either way.'
              : 'Uploaded through the page’s own file input, the way the file picker would. Where that is not available they are sent as text instead — the same bytes leave either way.'}
          </p>
        </section>
      )}
      {shown.message && (
        <section aria-label="Text">
          <h3>
            {sel ? 'Sending' : 'Message text'}, {artifactSize(messageBytes)}
          </h3>
          <ul>
            {shown.items.map((item, i) => (
              <li key={`${item.mark}:${item.path}:${i}`}>
                <span className="mark">{item.mark}</span> {item.path || item.note}
                {item.path && item.note ? ` — ${item.note}` : ''} · {artifactSize(item.bytes)}
              </li>
            ))}
          </ul>
          {ctx.byType && (
            <p className="hint">
              Copilot does not accept every file type as an upload. Those files are sent as text in
              the message instead of failing on the far side — note that <code>.tsx</code> is on
              Microsoft&apos;s list and plain <code>.ts</code> is not.
            </p>
          )}
          {sel && (
            <p className="hint">
              Only the selected lines {sel.startLine}–{sel.endLine} go. A selection is a deliberate
              narrowing, so nothing is attached around it.
            </p>
          )}
        </section>
      )}
      {ctx.heldBack.length > 0 && (
        <section aria-label="Held back">
          <h3>Held back</h3>
          <ul>
            {ctx.heldBack.map((h) => (
              <li key={h.path}>
                {h.path} — {h.reason}
              </li>
            ))}
          </ul>
          <p className="hint">
            Files that look like they carry a secret are held back by the same filter the agent
            sandbox applies. It is a name match, not a scan — it will not catch a credential pasted
            into an ordinary file.
          </p>
          {ctx.overLimit > 0 && <p className="hint">{overLimitText(ctx.overLimit)}</p>}
        </section>
      )}
      {!native && (
        <p className="hint">
          The Copilot pane is still loading. The send waits for it, and gives up with a reason
          rather than going quiet if it never becomes ready.
        </p>
      )}
      <details>
        <summary>Show the exact message text</summary>
        <pre>{shown.message || '(no message text — only the files go)'}</pre>
      </details>
      <label title="Send without this preview from now on. Changeable in Settings → Copilot.">
        <input
          type="checkbox"
          checked={autoSend}
          onChange={(e) =>
            void useSettingsStore
              .getState()
              .save({ copilotAutoSend: e.target.checked })
              .catch(() => undefined)
          }
        />{' '}
        Don&apos;t ask again
      </label>
      <div className="copilot-preview-buttons">
        <span className="hint">{artifactSize(total)} in total</span>
        <button type="button" onClick={() => store.cancelPreview()}>
          Cancel
        </button>
        <button
          type="button"
          className="primary"
          ref={sendButton}
          onClick={() => void store.confirmSend()}
        >
          Send
        </button>
      </div>
    </DialogFrame>
  );
}

export function SendPreview() {
  const ctx = useCopilotStore((s) => s.preview);
  useOverlayAnnouncement('copilot-preview', ctx !== null);
  return ctx ? <Body ctx={ctx} /> : null;
}
