// Palette actions whose views arrive with their own features (the mirror dialogs, the release
// notes, sending to Copilot). Each feature registers its action here under the palette id; until
// one has, running it says so in the dev log instead of doing nothing.

import { logEvent } from '../ipc/devlog';

const actions = new Map<string, () => void | Promise<void>>();

export function registerPaletteAction(
  id: string,
  action: (() => void | Promise<void>) | null,
): void {
  if (action) actions.set(id, action);
  else actions.delete(id);
}

export function runLaterAction(id: string, label: string): void | Promise<void> {
  const action = actions.get(id);
  if (action) return action();
  logEvent('app', 'error', `${label}: this action is not available yet.`);
}
