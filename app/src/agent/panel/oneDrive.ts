// The kickoff's OneDrive line for Copilot and Tolvar project conversations: whether the project is
// in the user's OneDrive for Copilot to read, and the one thing to do about it.

import { relativeAge } from '../../mirror/format';
import type { MirrorStatus } from '../../mirror/mirrorStore';
import { learningKey, readLearning } from '../copilot/oneDrive';

export { learningKey };

export type OneDriveAction = 'culvex' | 'consent' | 'useCopy' | 'details';

export interface OneDriveLine {
  text: string;
  action: OneDriveAction;
  label: string;
  /** The mirror folder, when the line speaks of the copy. */
  title?: string;
}

const READS_WHOLE = 'Copilot reads the whole project when it is in your OneDrive.';

/** Copilot turns stopped naming files in the copy after it kept missing them. */
export const learningOff = (root: string): boolean => readLearning(root).off;

/** "Use the copy again": the learning record is dropped, so turns name files in the copy again. */
export function retryReferences(root: string): void {
  try {
    window.localStorage.removeItem(learningKey(root));
  } catch {
    // A refused storage leaves the copy unused; the mirror panel offers the same button.
  }
}

/** The line for a known mirror status; `refreshing` while a run is under way. */
export function oneDriveLine(
  status: MirrorStatus,
  o: { learningOff: boolean; refreshing: boolean; nowMs?: number },
): OneDriveLine {
  if (!status.enabled && status.syncMissing) {
    const { installed, running } = status.culvex;
    const text = !installed
      ? `${READS_WHOLE} There is no OneDrive on this computer; Culvex uploads the copy for you.`
      : running
        ? `${READS_WHOLE} Sign in to Microsoft 365 in Culvex, and the copy is offered here.`
        : `${READS_WHOLE} Culvex uploads it; open Culvex to start it.`;
    return { text, action: 'culvex', label: installed ? 'Open Culvex…' : 'Get Culvex…' };
  }
  if (!status.enabled)
    return {
      text: 'Copilot reads the whole project, not just what fits in a message, when it is in your OneDrive.',
      action: 'consent',
      label: 'Put it in OneDrive…',
    };
  if (o.learningOff)
    return {
      text: 'OneDrive copy: Copilot has not been finding files there, so they are attached.',
      action: 'useCopy',
      label: 'Use the copy again',
    };
  // A mirror that has never run is refreshed as its folder opens.
  const text =
    o.refreshing || !status.last
      ? 'OneDrive copy: refreshing…'
      : `OneDrive copy: refreshed ${relativeAge(status.last?.finishedAt, o.nowMs)}. Copilot opens each file there once OneDrive has uploaded it.`;
  return { text, action: 'details', label: 'Details…', title: status.dest };
}
