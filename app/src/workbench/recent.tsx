import { useEffect, useState } from 'react';
import { projects, type ProjectEntry } from '../ipc/commands';
import { logFailure } from '../ipc/devlog';
import { useDeskStore } from '../desk/deskStore';
import { baseName, isWindowsPath, parentPath } from '../paths';

/**
 * How long ago a folder was last opened (`lastOpened` in Unix seconds): "just now" within a
 * minute, then minutes, hours and days, and the local date after a week.
 */
export function recentAge(lastOpened: number, nowMs: number = Date.now()): string {
  const seconds = Math.max(0, Math.floor(nowMs / 1000 - lastOpened));
  if (seconds < 60) return 'just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  if (seconds < 7 * 86400) return `${Math.floor(seconds / 86400)}d ago`;
  return new Date(lastOpened * 1000).toLocaleDateString();
}

/** A recent folder as shown: its last name, and the rest as its parent (the whole path at a root). */
export function recentParts(path: string): { name: string; parent: string } {
  // A backslash separates names only in a Windows path; here it may be part of a name.
  const slashed = isWindowsPath(path) ? path.replace(/\\/g, '/') : path;
  const parent = parentPath(slashed);
  return { name: baseName(slashed) || slashed, parent: parent || slashed };
}

/** Whether another window has `path` open; follows the windows as they come and go. */
export function useHeldElsewhere(path: string): boolean {
  return useDeskStore((s) => s.holderOf(path) !== undefined);
}

/**
 * One recent folder's name, parent and age, with the note "open in another window" when another
 * window holds it: after the age, or before it with `noteBeforeAge`.
 */
export function RecentLabel({
  entry,
  held = false,
  noteBeforeAge = false,
}: {
  entry: ProjectEntry;
  held?: boolean;
  noteBeforeAge?: boolean;
}) {
  const { name, parent } = recentParts(entry.path);
  const note = held && <span className="recent-held">open in another window</span>;
  return (
    <>
      <span className="recent-name">{name}</span>
      <span className="recent-parent">{parent}</span>
      {noteBeforeAge && note}
      <span className="recent-age">{recentAge(entry.last_opened)}</span>
      {!noteBeforeAge && note}
    </>
  );
}

/**
 * The recent folders, read each time `active` turns on: at most `limit`, without `exclude` (the
 * open folder). `remove` forgets one at once on screen and in the desktop program.
 */
export function useRecentFolders(active: boolean, exclude: string | null, limit: number) {
  const [recent, setRecent] = useState<ProjectEntry[]>([]);
  useEffect(() => {
    if (!active) return;
    let alive = true;
    projects.list().then(
      (list) =>
        alive &&
        setRecent(
          (Array.isArray(list) ? list : []).filter((p) => p.path !== exclude).slice(0, limit),
        ),
      () => alive && setRecent([]),
    );
    return () => {
      alive = false;
    };
  }, [active, exclude, limit]);
  const remove = (path: string) => {
    projects.remove(path).catch(logFailure('app', 'remove the folder from the recent folders'));
    setRecent((r) => r.filter((p) => p.path !== path));
  };
  return { recent, remove };
}

export function RemoveRecentButton({ onRemove }: { onRemove(): void }) {
  return (
    <button
      className="menu-icon"
      title="Remove from recents"
      aria-label="Remove from recents"
      onClick={onRemove}
    >
      ×
    </button>
  );
}
