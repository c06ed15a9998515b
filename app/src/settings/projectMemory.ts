// A project's memory for every AI: the status the settings view shows and the set-up run for each
// folder the page opens, which points Claude Code in a terminal at the project's memory too.

import { agent } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { logEvent } from '../ipc/devlog';
import { useSettingsStore } from './settingsStore';

export interface ProjectMemoryStatus {
  dir: string;
  files: number;
  hasIndex: boolean;
  ignored: boolean;
  claudeFiles: number;
  terminal: string | null;
}

/** Reads the status answer loosely: missing counts are zero, a missing terminal entry is none. */
export function readMemoryStatus(value: unknown): ProjectMemoryStatus {
  const v = (value ?? {}) as Record<string, unknown>;
  const count = (x: unknown) => (typeof x === 'number' && x > 0 ? x : 0);
  return {
    dir: typeof v.dir === 'string' ? v.dir : '',
    files: count(v.files),
    hasIndex: v.hasIndex === true,
    ignored: v.ignored === true,
    claudeFiles: count(v.claudeFiles),
    terminal: typeof v.terminal === 'string' && v.terminal !== '' ? v.terminal : null,
  };
}

/** Runs for a folder the page opened, and when the setting is turned on. */
export async function setUpProjectMemory(root: string): Promise<void> {
  const settings = useSettingsStore.getState().settings;
  if (settings.projectMemory === false) return;
  try {
    const status = readMemoryStatus(await agent.projectMemoryStatus(root));
    const fresh = status.files === 0 && !status.hasIndex && !status.ignored;
    if (settings.projectMemoryCommit === false && fresh)
      await agent.projectMemoryIgnore(root, true);
    const answer = await agent.projectMemoryTerminal(root);
    logEvent('agent', 'info', `project memory for ${root}: terminal setting ${String(answer)}`);
  } catch (e) {
    logEvent('agent', 'warn', `project memory could not be set up for ${root}: ${errorText(e)}`);
  }
}

const comparable = (p: string) => p.replace(/\\/g, '/').replace(/^\/\/\?\//, '');

/** The line about Claude Code in a terminal, from the status's terminal entry. */
export function terminalLine(terminal: string | null, memoryFolder: string): string {
  if (!terminal) {
    return 'Claude Code in a terminal does not use it yet; it is set the next time this project opens.';
  }
  if (comparable(terminal) === comparable(memoryFolder)) {
    return 'Claude Code in a terminal uses it too (.claude/settings.local.json).';
  }
  return `Claude Code in a terminal points elsewhere (${terminal}); left as you set it.`;
}
