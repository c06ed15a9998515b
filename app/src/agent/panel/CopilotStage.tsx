// The Copilot page on the stage: the native pane placed over the stage's host rectangle while the
// user watches a Copilot or Tolvar conversation drive it. The pane is a view above the page, so it
// steps aside (parked) whenever a page overlay would be covered by it.

import { useEffect, useRef } from 'react';
import { paneParked, useCopilotStore } from '../../stores/copilotStore';

export const STAGE_OWNER = 'agent-stage';

/** The words the stage uses for what is covering it. */
export function overlayText(overlays: string[]): string {
  const last = overlays[overlays.length - 1] ?? '';
  return `Copilot is out of the way while ${last.replace(/-/g, ' ')} is open. It carries on answering.`;
}

export function CopilotStage({ onClose }: { onClose(): void }) {
  const host = useRef<HTMLDivElement>(null);
  const native = useCopilotStore((s) => s.native);
  const error = useCopilotStore((s) => s.error);
  const overlays = useCopilotStore((s) => s.overlays);
  const covered = paneParked({ overlays });

  useEffect(() => {
    const store = useCopilotStore.getState();
    store.claim(STAGE_OWNER);
    void store.ensurePane();
    return () => {
      void useCopilotStore.getState().place(STAGE_OWNER, null);
      useCopilotStore.getState().unclaim(STAGE_OWNER);
    };
  }, []);

  useEffect(() => {
    if (!native) return;
    const place = () => {
      const box = host.current?.getBoundingClientRect();
      const bounds =
        covered || !box ? null : { x: box.left, y: box.top, width: box.width, height: box.height };
      void useCopilotStore.getState().place(STAGE_OWNER, bounds);
    };
    place();
    const watcher = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    if (watcher && host.current) watcher.observe(host.current);
    window.addEventListener('resize', place);
    return () => {
      watcher?.disconnect();
      window.removeEventListener('resize', place);
    };
  }, [native, covered]);

  return (
    <section className="stage" aria-label="Stage">
      <div className="stage-head">
        <span className="stage-title">Copilot</span>
        <button type="button" title="Hide Copilot" onClick={onClose}>
          ×
        </button>
      </div>
      <div className="stage-body stage-copilot" ref={host}>
        {error ? (
          <div className="viewer-note">{error}</div>
        ) : !native ? (
          <div className="viewer-note">Opening Copilot…</div>
        ) : (
          covered && <div className="viewer-note">{overlayText(overlays)}</div>
        )}
      </div>
    </section>
  );
}
