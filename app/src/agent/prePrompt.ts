// The workspace's pre-prompt file: text sent before the first message of every project
// conversation in that folder, beside the pre-prompt of the settings. A cloned repository may
// ship it, so it is read and written only below the folder: a link out of it is refused, never
// followed (its target would be shown, sent with every conversation and offered to the phone).

import { fs } from '../ipc/commands';
import { joinPath } from '../paths';

export const PRE_PROMPT_FILE = '.qzv/quorvane/pre-prompt.md';

export function prePromptPath(root: string): string {
  return joinPath(root, PRE_PROMPT_FILE);
}

/** The file's text; a file that cannot be read counts as empty. */
export async function readPrePromptFile(root: string): Promise<string> {
  try {
    const text = await fs.read(prePromptPath(root), root);
    return typeof text === 'string' ? text : '';
  } catch {
    return '';
  }
}

export type PrePromptSave = 'written' | 'removed' | 'unchanged';

/**
 * Saves the editor's text trimmed with one trailing line break, or removes the file when the text
 * is empty; nothing is written when it is the text that was loaded. A delete that fails while the
 * file is still there rejects: the file would go on being sent with every conversation.
 */
export async function savePrePromptFile(
  root: string,
  text: string,
  loaded: string,
): Promise<PrePromptSave> {
  const next = text.trim();
  if (next === loaded.trim()) return 'unchanged';
  const path = prePromptPath(root);
  if (next !== '') {
    await fs.write(path, `${next}\n`, root);
    return 'written';
  }
  try {
    await fs.remove(path, root);
  } catch (error) {
    if (await stillThere(path)) throw error;
  }
  return 'removed';
}

/** True unless the file is known to be gone. */
async function stillThere(path: string): Promise<boolean> {
  try {
    const [stat] = await fs.stat([path]);
    return stat?.exists !== false;
  } catch {
    return true;
  }
}

/** The pre-prompt sent: the setting and the file, each trimmed, empty ones dropped. */
export function joinPrePrompt(setting: string, file: string): string {
  return [setting.trim(), file.trim()].filter((s) => s !== '').join('\n\n');
}
