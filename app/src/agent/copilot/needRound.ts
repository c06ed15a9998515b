// Answering Copilot's NEED requests after an answer: existing files are marked requested in the
// ledger (they go with the next message, or at once in an automatic round), the rest are explained.

import { fs } from '../../ipc/commands';
import type { Ledger } from './ledger';
import {
  AFTER_ROUNDS,
  directoryReason,
  missingText,
  parseNeeds,
  requestedText,
  UNNAMED_TEXT,
  unusableText,
  type NeedRequest,
} from './need';

export interface NeedsAnswered {
  shown: string;
  notes: string[];
  /** The existing files Copilot asked for. */
  asked: string[];
  onlyRequest: boolean;
  /** Send the question again with the requested files. */
  again: boolean;
  /** Copilot asked for the workspace tree file. */
  tree: boolean;
}

export async function answerNeeds(a: {
  root: string;
  answer: string;
  ledger: Ledger;
  round: number;
  rounds: number;
}): Promise<NeedsAnswered> {
  const parsed = parseNeeds(a.answer);
  const unusable: NeedRequest[] = parsed.requests.filter((r) => !r.path);
  let paths = parsed.requests.map((r) => r.path).filter((p): p is string => !!p);
  const tree = paths.includes('workspace-tree.txt');
  paths = paths.filter((p, i) => p !== 'workspace-tree.txt' && paths.indexOf(p) === i);
  const stats = paths.length
    ? await fs.stat(paths.map((p) => `${a.root}/${p}`)).catch(() => [])
    : [];
  const asked: string[] = [];
  const missing: string[] = [];
  paths.forEach((p, i) => {
    const s = stats[i];
    if (s?.exists && s.isDir)
      unusable.push({ path: null, reason: directoryReason(p), command: false });
    else if (s?.exists) asked.push(p);
    else missing.push(p);
  });
  for (const p of asked) a.ledger.requested.add(p);
  const notes: string[] = [];
  if (unusable.length) notes.push(unusableText(unusable));
  if (parsed.unnamed) notes.push(UNNAMED_TEXT);
  // `rounds` counts the question's first sending: two rounds are one automatic resend.
  const roundLeft = parsed.onlyRequest && a.round < a.rounds - 1;
  if (asked.length) notes.push(requestedText(asked, roundLeft));
  if (missing.length) notes.push(missingText(missing));
  const wants = asked.length > 0 || tree;
  if (parsed.onlyRequest && wants && !roundLeft) notes.push(AFTER_ROUNDS);
  return {
    shown: parsed.shown,
    notes,
    asked,
    onlyRequest: parsed.onlyRequest,
    again: parsed.onlyRequest && wants && roundLeft,
    tree,
  };
}
