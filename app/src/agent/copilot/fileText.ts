// Reading a workspace file's text to send inline. The read goes through the staging command, which
// opens the file from the checked workspace folder (no link out, no secret-bearing name); a plain
// read would follow a link planted in the workspace and send whatever it points at.

import { errorText } from '../../ipc/bridge';
import { context, fs } from '../../ipc/commands';
import { withheldReason } from './withheld';

const RULE = '─'.repeat(40) + '\n';

export type FileText =
  | { kind: 'text'; text: string }
  | { kind: 'withheld'; reason: string }
  | { kind: 'unreadable'; error: string };

/** The staged copy's text without the header the staging puts above it. */
export function stagedBody(staged: string): string {
  const at = staged.indexOf(RULE);
  return at < 0 ? staged : staged.slice(at + RULE.length);
}

export async function readForCopilot(root: string, rel: string): Promise<FileText> {
  let path: string;
  try {
    path = (await context.stageUpload(root, rel)).path;
  } catch (e) {
    const error = errorText(e);
    const reason = withheldReason(error);
    return reason ? { kind: 'withheld', reason } : { kind: 'unreadable', error };
  }
  try {
    return { kind: 'text', text: stagedBody(await fs.read(path)) };
  } catch (e) {
    return { kind: 'unreadable', error: errorText(e) };
  }
}
