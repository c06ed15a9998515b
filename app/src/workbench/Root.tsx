import { useEffect } from 'react';
import { lifecycle, windowControl } from '../ipc/commands';
import { logFailure } from '../ipc/devlog';
import { useConversationStore } from '../stores/agentStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { HookConsentDialog } from '../settings/HookConsentDialog';
import { CloseDialog } from './CloseDialog';
import { Overlays } from './Overlays';
import { runMountEffects } from './startup';
import { windowTitle } from './title';
import { Workbench } from './Workbench';

export function Root() {
  const root = useWorkspaceStore((s) => s.root);
  const waiting = useConversationStore((s) => s.waiting);
  const working = useConversationStore((s) => s.working);
  const title = windowTitle(root, waiting, working);

  useEffect(() => {
    // The first animation frame after mount is the first paint the desktop program measures.
    // The mount effects start in that frame, after the report: their thirty-odd calls are
    // answered on the desktop program's main thread, which would otherwise be busy with them
    // when the first frame reaches it.
    let undo: (() => void) | undefined;
    const frame = requestAnimationFrame(() => {
      lifecycle.startupComplete().catch(logFailure('app', 'report the first paint'));
      undo = runMountEffects();
    });
    return () => {
      cancelAnimationFrame(frame);
      undo?.();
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
