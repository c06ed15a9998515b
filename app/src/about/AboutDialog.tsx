// About: the product mark, the build identity, and the way to the release notes.

import { useEffect, useRef, useState } from 'react';
import { copyText } from '../diag/clipboard';
import { useViewStore } from '../stores/viewStore';
import { useWhatsNewStore } from '../whatsnew/whatsNewStore';
import { DialogFrame } from '../workbench/DialogFrame';
import { PRODUCT_NAME } from '../workbench/title';
import { useAboutStore, versionBlock } from './aboutStore';

export default function AboutDialog() {
  const close = useViewStore((s) => s.closeAbout);
  const { info, error, load } = useAboutStore();
  const [copied, setCopied] = useState<string | null>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    load();
    closeButton.current?.focus();
  }, [load]);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(null), 1800);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    if (!info) return;
    copyText(versionBlock(info)).then(
      () => setCopied('Copied'),
      () => setCopied('Copy failed'),
    );
  };
  const whatsNew = () => {
    close();
    void useWhatsNewStore.getState().openDialog();
  };

  return (
    <DialogFrame className="overlay-frame about" label={`About ${PRODUCT_NAME}`} onClose={close}>
      <div className="about-mark" aria-hidden="true">
        ✎
      </div>
      <h2>{PRODUCT_NAME}</h2>
      <p>Say what you want. Watch it appear.</p>
      {error ? (
        <p>Could not read the build identity — {error}</p>
      ) : info ? (
        <dl className="about-facts">
          <dt>Version</dt>
          <dd>{String(info.version)}</dd>
          {typeof info.gitSha === 'string' && info.gitSha !== '' && (
            <>
              <dt>Commit</dt>
              <dd>{String(info.gitSha)}</dd>
            </>
          )}
          <dt>Target</dt>
          <dd>{String(info.target)}</dd>
          <dt>Build</dt>
          <dd>{String(info.profile)}</dd>
          <dt>WebKitGTK</dt>
          <dd>{String(info.webkitgtk)}</dd>
        </dl>
      ) : (
        <p>Reading build identity…</p>
      )}
      <div className="dialog-buttons">
        <button title="Release notes for this build" onClick={whatsNew}>
          What's new
        </button>
        <button title="Copy the version block for a bug report" disabled={!info} onClick={copy}>
          {copied ?? 'Copy'}
        </button>
        <button ref={closeButton} onClick={close}>
          Close
        </button>
      </div>
    </DialogFrame>
  );
}
