// The Copilot column of the workbench: its header (send, diagnostics, close), a resizer, the line
// of a waiting send and its notice, and the host rectangle that the native pane is laid over.

import { useEffect, useRef } from 'react';
import { usePanelStore } from '../stores/panelStore';
import { useEditorStore } from '../stores/editorStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { useAgentLayoutStore } from '../stores/agentStore';
import { useSettingsStore } from '../settings/settingsStore';
import { paneParked, useCopilotStore, type CopilotState } from './copilotStore';
import { followPointer } from '../workbench/drag';
import { followPlacement } from './sync';
import './copilot.css';

const WAIT_TEXT: Record<NonNullable<CopilotState['waitState']>, string> = {
  'no-control': 'Looking for Copilot’s send button…',
  'no-bridge': 'Waiting for the page to finish loading…',
  busy: 'Copilot is still answering. Waiting for it to finish before sending…',
};

function sendLabel(s: Pick<CopilotState, 'gathering' | 'waiting' | 'sending'>): string {
  if (s.gathering) return 'Reading…';
  if (s.waiting) return 'Waiting…';
  if (s.sending) return 'Sending…';
  return 'Send…';
}

function openDiagnostics(): void {
  useAgentLayoutStore.getState().leaveFocusMode();
  usePanelStore.getState().openCopilotDiagnostics();
}

function Resizer() {
  const onPointerDown = (e: React.PointerEvent) => {
    const startWidth = useCopilotStore.getState().width;
    // The column grows as the pointer travels left.
    followPointer(e, (dx) => useCopilotStore.getState().setWidth(startWidth - dx));
  };
  return (
    <div
      className="copilot-resizer"
      role="separator"
      aria-orientation="vertical"
      title="Drag to resize"
      onPointerDown={onPointerDown}
    />
  );
}

function NoticeLine() {
  const notice = useCopilotStore((s) => s.notice);
  const dismiss = useCopilotStore((s) => s.dismissNotice);
  if (!notice) return null;
  const clip =
    notice.kind !== 'error' || notice.copied === null
      ? null
      : notice.copied
        ? 'The text is on your clipboard — paste it into Copilot yourself.'
        : 'The clipboard was not available, so the text could not be copied either.';
  return (
    <div className={`copilot-notice copilot-notice--${notice.kind}`} role="status">
      <span>
        {notice.text}
        {clip && <> {clip}</>}
      </span>
      <button type="button" className="menu-icon" aria-label="Dismiss" onClick={dismiss}>
        ×
      </button>
    </div>
  );
}

export default function CopilotColumn() {
  const host = useRef<HTMLDivElement>(null);
  const native = useCopilotStore((s) => s.native);
  const error = useCopilotStore((s) => s.error);
  const gathering = useCopilotStore((s) => s.gathering);
  const sending = useCopilotStore((s) => s.sending);
  const waiting = useCopilotStore((s) => s.waiting);
  const waitState = useCopilotStore((s) => s.waitState);
  const overlays = useCopilotStore((s) => s.overlays);
  const covered = paneParked({ overlays });

  useEffect(
    () =>
      followPlacement(
        () => host.current,
        [useEditorStore, useAgentLayoutStore, useWorkspaceStore, useSettingsStore, usePanelStore],
      ),
    [],
  );

  const store = useCopilotStore.getState();
  return (
    <div className="copilot-column-view">
      <Resizer />
      <div className="side-frame-header copilot-head">
        <span>Copilot</span>
        <span className="copilot-actions">
          <button
            type="button"
            title="Gather the open files or the selection and show them before anything is sent"
            disabled={sending || gathering}
            onClick={() => void store.requestSend()}
          >
            {sendLabel({ gathering, waiting, sending })}
          </button>
          <button
            type="button"
            title="What the pane can see on the page right now — read-only"
            onClick={openDiagnostics}
          >
            Diagnostics
          </button>
          <button
            type="button"
            className="menu-icon"
            aria-label="Close the Copilot pane"
            title="Close the Copilot pane"
            onClick={() => void store.closePane()}
          >
            ×
          </button>
        </span>
      </div>
      {waiting && waitState && (
        <div className="copilot-wait" role="status">
          <span>{WAIT_TEXT[waitState]}</span>
          <button type="button" onClick={() => store.cancelWait()}>
            Stop
          </button>
        </div>
      )}
      <NoticeLine />
      <div className="copilot-host" ref={host} data-covered={covered || undefined}>
        {error && !native ? (
          <div className="viewer-note">{error}</div>
        ) : (
          !native && <div className="viewer-note">Opening Copilot…</div>
        )}
      </div>
    </div>
  );
}
