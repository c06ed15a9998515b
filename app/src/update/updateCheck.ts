// Help: Check for Updates. An install restarts the program, so with other windows open the user
// is asked first and those windows close (each saving and asking about unsaved files) before the
// update is installed; they open again after it.

import { desk, updater } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { logEvent } from '../ipc/devlog';
import { dialog } from '../ipc/plugins';
import { useDeskStore, type DeskWindows } from '../desk/deskStore';
import { PRODUCT_NAME } from '../workbench/title';

export const CLOSE_POLL_MS = 400;
export const CLOSE_WAIT_MS = 60_000;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function otherWindows(): Promise<number> {
  try {
    useDeskStore.getState().apply((await desk.windows()) as DeskWindows);
  } catch {
    // the last list the desk published
  }
  const { windows, me } = useDeskStore.getState();
  return windows.filter((w) => w.id !== me).length;
}

/** Closes the other windows first; false when the update must not go on. */
async function handOffOtherWindows(version: string): Promise<boolean> {
  const others = await otherWindows();
  if (others === 0) return true;
  let update = false;
  try {
    update = await dialog.ask(
      `${PRODUCT_NAME} ${version} is ready. Installing it closes all ${others + 1} ${PRODUCT_NAME} ` +
        'windows. Each one saves first, and asks if a file has unsaved changes; they open again ' +
        'after the update.',
      { title: `Update ${PRODUCT_NAME}`, kind: 'info', okLabel: 'Update', cancelLabel: 'Not now' },
    );
  } catch {
    return false;
  }
  if (!update) return false;
  try {
    await desk.closeOthers();
  } catch {
    // the wait below tells whether they went
  }
  for (let waited = 0; waited < CLOSE_WAIT_MS; waited += CLOSE_POLL_MS) {
    await sleep(CLOSE_POLL_MS);
    if ((await otherWindows()) === 0) return true;
  }
  void desk.forgetReopen().catch(() => undefined);
  const text =
    `Another ${PRODUCT_NAME} window is still open — it may be asking about unsaved files. ` +
    'Close it, then check for updates again.';
  logEvent('update', 'warn', text);
  useDeskStore.getState().say(text);
  return false;
}

export async function checkForUpdates(): Promise<void> {
  logEvent('update', 'info', 'Checking for updates…');
  let version: string | null;
  try {
    version = await updater.available();
  } catch (e) {
    logEvent('update', 'warn', `Update check failed: ${errorText(e)}`);
    return;
  }
  if (!version) {
    logEvent('update', 'info', "You're on the latest version.");
    return;
  }
  if (!(await handOffOtherWindows(version))) return;
  logEvent('update', 'info', `Installing ${version}…`);
  try {
    const text = await updater.check();
    logEvent('update', 'info', String(text));
  } catch (e) {
    void desk.forgetReopen().catch(() => undefined);
    logEvent('update', 'warn', `Update failed: ${errorText(e)}`);
  }
}
