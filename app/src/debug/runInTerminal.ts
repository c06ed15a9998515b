// "Run in Terminal": a terminal tab in the configuration's folder that runs its run command, typed
// as POSIX sh.

import { connect } from '../terminal/transport';
import { logEvent } from '../ipc/devlog';
import { useSettingsStore } from '../settings/settingsStore';
import { usePanelStore } from '../stores/panelStore';
import type { RunConfig } from './detectors';

export const TYPE_DELAY_MS = 400;

/** A folder as one sh word: single quotes, each quote inside written as '\''. */
export function shellQuote(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

/** The line typed into the terminal for `config`. */
export function runLine(config: RunConfig): string {
  const run = config.runCommand ?? '';
  const cd = config.cwd ? `cd ${shellQuote(config.cwd)} && ` : '';
  if (config.language !== 'python') return `${cd}${run}`;
  // The missing-Python hint leaves the shell open so the user can read it.
  return (
    `${cd}if ! command -v python3 >/dev/null 2>&1; then ` +
    `printf '\\033[31m%s\\033[0m\\n' 'Python 3 is not installed.'; ` +
    `printf '\\033[33m%s\\033[0m\\n' 'Install it from https://www.python.org/downloads/ and run this again.'; ` +
    `else ` +
    `if [ ! -d .venv ]; then echo 'Creating virtual environment...'; python3 -m venv .venv; fi; ` +
    `if [ -f .venv/bin/activate ]; then . .venv/bin/activate; fi; ` +
    `if [ -f requirements.txt ]; then echo 'Installing requirements...'; pip install -q -r requirements.txt; fi; ` +
    `${run}; fi`
  );
}

/** The tab title: the label without its last ": " part. */
export function runTitle(label: string): string {
  const cut = label.lastIndexOf(': ');
  return cut < 0 ? label : label.slice(0, cut);
}

export async function runInTerminal(config: RunConfig): Promise<void> {
  logEvent('dap', 'info', `Run: ${config.label}`);
  const session = await connect({
    kind: 'local',
    cwd: config.cwd || null,
    shell: useSettingsStore.getState().settings.shell ?? null,
    cols: 120,
    rows: 30,
  });
  usePanelStore
    .getState()
    .addTab({ id: crypto.randomUUID(), title: runTitle(config.label), session });
  setTimeout(() => session.write(`${runLine(config)}\r\n`), TYPE_DELAY_MS);
}
