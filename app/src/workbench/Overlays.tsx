// The overlays the frame opens. Each shows its view from a slot, or an empty frame until that view
// lands, and announces itself to the Copilot store while it shows so the docked pane moves away.
// The unsaved-changes questions of the explorer and the editor live here too, above every mode:
// inside their own views they would be hidden and inert while agent focus mode is on.

import { Suspense, useEffect, type ReactNode } from 'react';
import { useCopilotStore } from '../stores/copilotStore';
import { useViewStore } from '../stores/viewStore';
import { useSettingsStore } from '../settings/settingsStore';
import { usePaletteStore } from '../palette/paletteStore';
import { useCloseStore } from './closeStore';
import { DialogFrame } from './DialogFrame';
import { lazyNamed } from './lazyNamed';
import { Slot, type SlotName } from './slots';
import { LeaveDialog } from '../explorer/LeaveDialog';
import { CloseTabsDialog } from '../editor/CloseTabsDialog';

// The preview of a send loads with the first send.
const SendPreview = lazyNamed(() => import('../copilot/SendPreview'), 'SendPreview');

export function useOverlayAnnouncement(name: string, shown: boolean): void {
  useEffect(() => {
    if (!shown) return;
    const { setOverlay } = useCopilotStore.getState();
    setOverlay(name, true);
    return () => useCopilotStore.getState().setOverlay(name, false);
  }, [name, shown]);
}

export function OverlayFrame({
  title,
  onClose,
  children,
}: {
  title: string;
  onClose(): void;
  children?: ReactNode;
}) {
  return (
    <DialogFrame className="overlay-frame" label={title} onClose={onClose}>
      <div className="overlay-header">
        <h2>{title}</h2>
        <button className="menu-icon" aria-label={`Close ${title}`} title="Close" onClick={onClose}>
          ×
        </button>
      </div>
      <div className="overlay-body">{children}</div>
    </DialogFrame>
  );
}

function SlotOverlay({
  slot,
  title,
  shown,
  onClose,
  announce,
}: {
  slot: SlotName;
  title: string;
  shown: boolean;
  onClose(): void;
  announce: string;
}) {
  useOverlayAnnouncement(announce, shown);
  if (!shown) return null;
  return <Slot name={slot} placeholder={<OverlayFrame title={title} onClose={onClose} />} />;
}

export function Overlays() {
  const views = useViewStore();
  const settingsOpen = useSettingsStore((s) => s.panelOpen);
  const closeSettings = useSettingsStore((s) => s.closePanel);
  const palette = usePaletteStore();
  const closeDialogShown = useCloseStore((s) => s.dialog !== null);
  const previewing = useCopilotStore((s) => s.preview !== null);
  useOverlayAnnouncement('close-dialog', closeDialogShown);

  return (
    <>
      <SlotOverlay
        slot="search"
        announce="search"
        title={views.searchMode === 'files' ? 'Go to file' : 'Search'}
        shown={views.searchOpen}
        onClose={views.closeSearch}
      />
      <SlotOverlay
        slot="vcs"
        announce="vcs"
        title="Source Control"
        shown={views.vcsOpen}
        onClose={views.closeVcs}
      />
      <SlotOverlay
        slot="debug"
        announce="debug"
        title="Run & Debug"
        shown={views.debugOpen}
        onClose={views.closeDebug}
      />
      <SlotOverlay
        slot="palette"
        announce="palette"
        title="Command Palette"
        shown={palette.open}
        onClose={palette.closePalette}
      />
      <SlotOverlay
        slot="settings"
        announce="settings"
        title="Settings"
        shown={settingsOpen}
        onClose={closeSettings}
      />
      <SlotOverlay
        slot="about"
        announce="about"
        title="About Scrivlet"
        shown={views.aboutOpen}
        onClose={views.closeAbout}
      />
      <Slot name="references" />
      <LeaveDialog />
      <CloseTabsDialog />
      {previewing && (
        <Suspense fallback={null}>
          <SendPreview />
        </Suspense>
      )}
    </>
  );
}
