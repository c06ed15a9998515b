// The root component's mount effects, in the order they run. Each returns its unsubscribe function
// (or a promise of one); all are undone when the root unmounts, and one that fails to register is
// skipped without stopping the others. Later features add their listeners here, in their place.

import { diag, fs, lifecycle } from '../ipc/commands';
import type { Unlisten } from '../ipc/bridge';
import { initDevLogListeners, logEvent, logFailure, useDevLogStore } from '../ipc/devlog';
import { rememberAgentFirst, useAgentLayoutStore } from '../stores/agentStore';
import { useSettingsStore } from '../settings/settingsStore';
import { installGlobalShortcuts, openScratchBuffer } from './actions';
import { useCloseStore } from './closeStore';
import { installFocusGuard } from './focusGuard';
import { installFileChangeReaction } from '../explorer/fileOps';
import { PRODUCT_NAME } from './title';
import { listenCompanionState } from '../settings/companionStore';
import { listenHookConsent } from '../settings/connectedAppsStore';
import { initDeskListeners } from '../desk/desk';
import { installSessionAutosave, restoreSession } from '../stores/session';
import { registerScratchSource } from '../palette/scratchEntries';
import { useScratchStore } from '../stores/scratchStore';
import { installDebugListeners } from '../debug/listeners';
import { installLspFeed } from '../editor/lspFeed';
import {
  isWorkspaceOpenedRecord,
  reactToFileChanges,
  useScmStore,
  vcsOffRecordReason,
} from '../vcs/scmStore';
import { registerPaletteAction } from '../palette/laterActions';
import { afterFirstPaint, loadLaterSide, noteLaterSideStarted } from './laterSide';
import { useMirrorStore } from '../mirror/mirrorStore';
import { installCopilotPane } from '../copilot/listeners';

export type MountEffect = () => Promise<Unlisten | void> | Unlisten | void;

async function restoreSessionAndStartScreen(): Promise<Unlisten> {
  await restoreSession().catch(logFailure('app', 'restore the session'));
  // Saving starts once the restored tabs are in place, so a half-restored session is never saved.
  const stopAutosave = installSessionAutosave();
  diag.mark('session restored').catch(logFailure('diag', 'mark the restored session'));
  await useSettingsStore.getState().ensureLoaded();
  useAgentLayoutStore.getState().settleStartPanel(useSettingsStore.getState().settings.agentFirst);
  diag.mark('agent start screen ready').catch(logFailure('diag', 'mark the agent start screen'));
  const stopRemembering = useSettingsStore.subscribe(({ settings }, before) => {
    if (settings.agentFirst !== before.settings.agentFirst) rememberAgentFirst(settings.agentFirst);
  });
  return () => {
    stopRemembering();
    stopAutosave();
  };
}

export const MOUNT_EFFECTS: readonly [name: string, effect: MountEffect][] = [
  [
    'close handshake',
    () => lifecycle.onCloseRequested(() => void useCloseStore.getState().request()),
  ],
  ['global shortcuts', () => installGlobalShortcuts()],
  ['session restore and agent start screen', () => restoreSessionAndStartScreen()],
  ['desk listeners', () => initDeskListeners()],
  ['scratch entries in the palette', () => plugScratchIntoPalette()],
  ['mirror actions in the palette', () => plugMirrorIntoPalette()],
  ['companion state', () => listenCompanionState()],
  ['hook consent', () => listenHookConsent()],
  [
    'dev log',
    async () => {
      const unlisten = await initDevLogListeners().catch(
        logFailure('app', "merge the desktop program's log"),
      );
      logEvent('app', 'info', `${PRODUCT_NAME} started`);
      return unlisten;
    },
  ],
  ['focus guard', () => installFocusGuard()],
  ['Copilot pane', () => installCopilotPane()],
  ['file changes', () => installFileChangeReaction()],
  ['source control', () => fs.onChanged(() => reactToFileChanges())],
  // The repository is known once the folder's start-up has logged its opening; the branch item
  // reads it again then, since the page's own open answers before that. A repository that is not
  // used is logged before the opening, with the sentence the branch item shows instead.
  [
    'source control on open',
    () => {
      let offReason: string | null = null;
      return useDevLogStore.subscribe((log, before) => {
        const last = log.entries.at(-1);
        if (!last || last === before.entries.at(-1)) return;
        offReason = vcsOffRecordReason(last) ?? offReason;
        if (isWorkspaceOpenedRecord(last)) {
          useScmStore.getState().setOffReason(offReason);
          offReason = null;
          reactToFileChanges();
        }
      });
    },
  ],
  ['debug sessions', () => installDebugListeners()],
  ['language servers', () => installLspFeed()],
  // The agent side and the requests from outside wait for the first frame (laterSide.ts).
  ['after the first paint', () => startLaterSide()],
];

/** Runs every mount effect; the answer undoes them all, including ones still registering. */
export function runMountEffects(
  effects: readonly [string, MountEffect][] = MOUNT_EFFECTS,
): () => void {
  const undo: Unlisten[] = [];
  let disposed = false;
  const keep = (unlisten: Unlisten | void) => {
    if (!unlisten) return;
    if (disposed) unlisten();
    else undo.push(unlisten);
  };
  for (const [name, effect] of effects) {
    try {
      const result = effect();
      if (result instanceof Promise) {
        result.then(keep, (e) => console.warn(`startup: ${name} did not register --`, e));
      } else {
        keep(result);
      }
    } catch (e) {
      console.warn(`startup: ${name} did not register --`, e);
    }
  }
  return () => {
    disposed = true;
    for (const unlisten of undo.splice(0)) unlisten();
  };
}

async function startLaterSide(): Promise<Unlisten> {
  await afterFirstPaint();
  const side = await loadLaterSide();
  const undo = runMountEffects(side.LATER_EFFECTS);
  noteLaterSideStarted();
  return undo;
}

function plugScratchIntoPalette(): Unlisten {
  registerScratchSource({
    buffers: () => Object.values(useScratchStore.getState().items),
    reopen: (id) => openScratchBuffer(id),
  });
  return () => registerScratchSource(null);
}

const MIRROR_ACTIONS: readonly [id: string, run: () => void][] = [
  ['mirror.setup', () => void useMirrorStore.getState().openConsent()],
  ['mirror.status', () => useMirrorStore.getState().openPanel()],
  ['mirror.pull', () => void useMirrorStore.getState().openPull()],
];

function plugMirrorIntoPalette(): Unlisten {
  for (const [id, run] of MIRROR_ACTIONS) registerPaletteAction(id, run);
  return () => MIRROR_ACTIONS.forEach(([id]) => registerPaletteAction(id, null));
}
