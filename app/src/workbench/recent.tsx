import { useEffect, useState } from 'react';
import { projects, type ProjectEntry } from '../ipc/commands';
import { logFailure } from '../ipc/devlog';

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
