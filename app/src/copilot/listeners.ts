// The Copilot pane's page-wide wiring, installed once at start: whether the pane already exists,
// the verdict of the page's own insert (the send's fallback), a page that could not load, and "Send to Copilot" in the palette.

import { copilot } from '../ipc/commands';
import type { Unlisten } from '../ipc/bridge';
import { registerPaletteAction } from '../palette/laterActions';
import { useCopilotStore } from './copilotStore';

export async function installCopilotPane(): Promise<Unlisten> {
  registerPaletteAction('copilot.send', () => useCopilotStore.getState().requestSend());
  // A reloaded page finds the pane as the last page left it.
  void copilot.state().then(
    (state) => state && useCopilotStore.getState().adoptState(state),
    () => undefined,
  );
  const unlisten = await copilot.onInsertResult((payload) =>
    useCopilotStore.getState().applyInsertResult(payload),
  );
  const unlistenLoad = await copilot.onLoadFailed(
    (payload) => void useCopilotStore.getState().loadFailed(payload.message),
  );
  return () => {
    unlisten();
    unlistenLoad();
    registerPaletteAction('copilot.send', null);
  };
}
