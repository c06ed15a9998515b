import { useEffect } from 'react';
import { lifecycle, windowControl } from '../ipc/commands';
import { logFailure } from '../ipc/devlog';
import { useAgentActivityStore } from '../stores/agentStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { HookConsentDialog } from '../settings/HookConsentDialog';
import { CloseDialog } from './CloseDialog';
import { Overlays } from './Overlays';
import { runMountEffects } from './startup';
import { windowTitle } from './title';
import { Workbench } from './Workbench';

export function Root() {
  const root = useWorkspaceStore((s) => s.root);
  const waiting = useAgentActivityStore((s) => s.waiting);
  const working = useAgentActivityStore((s) => s.working);
  const title = windowTitle(root, waiting, working);

  useEffect(() => {
    // The first animation frame after mount is the first paint the desktop program measures.
    const frame = requestAnimationFrame(() => {
      lifecycle.startupComplete().catch(logFailure('app', 'report the first paint'));
    });
    const undo = runMountEffects();
    return () => {
      cancelAnimationFrame(frame);
      undo();
    };
  }, []);

  useEffect(() => {
    windowControl.setTitle(title).catch(logFailure('window', 'set the window title'));
  }, [title]);

  return (
    <>
      <Workbench title={title} />
      <Overlays />
      <CloseDialog />
      <HookConsentDialog />
    </>
  );
}
