// The kickoff's OneDrive line for Copilot and Tolvar project conversations: whether the project is
// in the user's OneDrive for Copilot to read, and the one thing to do about it.

import { rootKey } from '../../desk/deskStore';
import { relativeAge } from '../../mirror/format';
import type { MirrorStatus } from '../../mirror/mirrorStore';

export type OneDriveAction = 'culvex' | 'consent' | 'useCopy' | 'details';

export interface OneDriveLine {
  text: string;
  action: OneDriveAction;
  label: string;
  /** The mirror folder, when the line speaks of the copy. */
  title?: string;
}

const READS_WHOLE = 'Copilot reads the whole project when it is in your OneDrive.';

/**
 * What Copilot turns have learned of the OneDrive copy, kept per folder by those turns. The folder
 * is in its comparison form, which keeps case on Linux, where two folders differing in case are two.
 */
export function learningKey(root: string): string {
  return `qor.mirror.learn.${rootKey(root)}`;
}

function readLearning(root: string): Record<string, unknown> | null {
  try {
    const raw = window.localStorage.getItem(learningKey(root));
    const v: unknown = raw ? JSON.parse(raw) : null;
    return v && typeof v === 'object' ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** Copilot turns stopped naming files in the copy after it kept missing them. */
export function learningOff(root: string): boolean {
  return readLearning(root)?.off === true;
}

/** "Use the copy again": Copilot turns go back to naming files in the copy, misses forgotten. */
export function retryReferences(root: string): void {
  const record = { ...(readLearning(root) ?? {}), off: false, misses: 0 };
  try {
    window.localStorage.setItem(learningKey(root), JSON.stringify(record));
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
