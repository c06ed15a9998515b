// The status bar's mirror item, and the host of the mirror's dialogs and save watch: it follows the
// open folder, so the mirror's state is loaded whenever the folder changes.

import { useEffect, useState } from 'react';
import { fs } from '../ipc/commands';
import { savedFileListeners } from '../stores/editorStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { relativeAge } from './format';
import { MirrorDialogs } from './MirrorDialogs';
import { createSaveWatch, useMirrorStore } from './mirrorStore';

export default function MirrorBadge() {
  const root = useWorkspaceStore((s) => s.root);
  const status = useMirrorStore((s) => s.status);
  const lastRun = useMirrorStore((s) => s.lastRun);
  const openPanel = useMirrorStore((s) => s.openPanel);
  const openConsent = useMirrorStore((s) => s.openConsent);
  const [, tick] = useState(0);

  useEffect(() => {
    void useMirrorStore.getState().load(root);
  }, [root]);

  useEffect(() => {
    const watch = createSaveWatch();
    savedFileListeners.add(watch.saved);
    const unlisten = fs.onChanged((paths) => watch.changed(paths));
    const ages = setInterval(() => tick((n) => n + 1), 60_000);
    return () => {
      savedFileListeners.delete(watch.saved);
      watch.stop();
      void unlisten.then((stop) => stop());
      clearInterval(ages);
    };
  }, []);

  const age = relativeAge(lastRun?.finishedAt ?? status?.last?.finishedAt ?? 0);
  return (
    <>
      {status?.enabled ? (
        <button
          className="status-item mirror-badge"
          title={
            `This project is mirrored into ${status.dest}, where Microsoft Copilot and anyone with ` +
            `access to that folder can read it. Last refreshed ${age}.`
          }
          onClick={openPanel}
        >
          {`◈ Mirrored to OneDrive · ${age}`}
        </button>
      ) : (
        root && (
          <button
            className="status-item mirror-badge-off"
            title="Copy this project's readable files into OneDrive for Microsoft Copilot"
            onClick={() => void openConsent()}
          >
            ◇ Mirror to OneDrive…
          </button>
        )
      )}
      <MirrorDialogs />
    </>
  );
}
