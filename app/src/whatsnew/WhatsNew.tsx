// The release-notes toast and dialog. The notes render through the page's Markdown view, which
// draws no raw HTML; it belongs to the agent side's chunk and is loaded when notes are shown.

import { Suspense, useEffect, useRef } from 'react';
import { DialogFrame } from '../workbench/DialogFrame';
import { lazyNamed } from '../workbench/lazyNamed';
import { useOverlayAnnouncement } from '../workbench/Overlays';
import { useAboutStore } from '../about/aboutStore';
import { useWhatsNewStore } from './whatsNewStore';
import '../diag/diag.css';

const MarkdownView = lazyNamed(() => import('../agent/markdown/MarkdownView'), 'MarkdownView');

function WhatsNewDialog() {
  const s = useWhatsNewStore();
  const closeButton = useRef<HTMLButtonElement>(null);
  // Until the notes arrive (or when there are none) the title names the running build.
  const running = useAboutStore((a) => a.info?.version);
  const loadAbout = useAboutStore((a) => a.load);
  useEffect(() => loadAbout(), [loadAbout]);
  const version = s.notes?.version ?? running;
  return (
    <DialogFrame
      className="overlay-frame whats-new"
      label="What's new"
      initialFocus={closeButton}
      onClose={s.close}
    >
      <div className="overlay-header">
        <h2>{version ? `What's new in ${version}` : "What's new"}</h2>
      </div>
      <div className="overlay-body">
        {s.loading && <p>Fetching the release notes…</p>}
        {s.error && <p>{s.error}</p>}
        {s.notes && (
          <Suspense fallback={null}>
            <MarkdownView text={s.notes.notes} />
          </Suspense>
        )}
      </div>
      <div className="dialog-buttons">
        <button ref={closeButton} onClick={s.close}>
          Close
        </button>
      </div>
    </DialogFrame>
  );
}

export function WhatsNew() {
  const s = useWhatsNewStore();
  useOverlayAnnouncement('whats-new', s.open);
  return (
    <>
      {s.toast && !s.open && (
        <div className="whats-new-toast" role="status">
          <span>Updated to {s.toast}</span>
          <button onClick={() => void s.openDialog()}>What's new</button>
          <button className="menu-icon" title="Dismiss" aria-label="Dismiss" onClick={s.hideToast}>
            ×
          </button>
        </div>
      )}
      {s.open && <WhatsNewDialog />}
    </>
  );
}
