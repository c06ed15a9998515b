// The blame shown beside an editor tab: started from the palette, filled in as the program finds
// the lines (the most recent changes first), and stopped when it is turned off or its tab closes.

import { create } from 'zustand';
import { errorText } from '../ipc/bridge';
import { vcs, type BlameLine } from '../ipc/commands';
import { logFailure } from '../ipc/devlog';
import { useEditorStore } from '../stores/editorStore';

export interface FileBlame {
  id: string;
  /** By line number of the file as HEAD holds it. */
  lines: Record<number, BlameLine>;
  done: boolean;
  error: string | null;
}

interface BlameStore {
  blames: Record<string, FileBlame>;
  start(path: string): Promise<void>;
  stop(path: string): void;
  toggle(path: string): void;
}

let nextId = 0;

function withLines(blame: FileBlame, lines: readonly BlameLine[]): FileBlame {
  const merged = { ...blame.lines };
  for (const line of lines) merged[line.line] = line;
  return { ...blame, lines: merged };
}

export const useBlameStore = create<BlameStore>((set, get) => {
  const update = (path: string, id: string, change: (b: FileBlame) => FileBlame) => {
    const blame = get().blames[path];
    if (blame?.id !== id) return; // stopped, or replaced by a newer run
    set({ blames: { ...get().blames, [path]: change(blame) } });
  };
  return {
    blames: {},
    async start(path) {
      watchTabs();
      get().stop(path);
      const id = `blame-${++nextId}`;
      set({ blames: { ...get().blames, [path]: { id, lines: {}, done: false, error: null } } });
      const unlisten = await vcs.onBlameLines(({ blameId, lines }) => {
        if (blameId === id) update(path, id, (b) => withLines(b, lines));
      });
      try {
        const lines = await vcs.blame(path, id);
        update(path, id, (b) => ({ ...withLines(b, lines), done: true }));
      } catch (e) {
        update(path, id, (b) => ({ ...b, done: true, error: errorText(e) }));
      } finally {
        unlisten();
      }
    },
    stop(path) {
      const blame = get().blames[path];
      if (!blame) return;
      const rest = { ...get().blames };
      delete rest[path];
      set({ blames: rest });
      if (!blame.done) vcs.blameCancel(blame.id).catch(logFailure('vcs', 'stop the blame'));
    },
    toggle(path) {
      if (get().blames[path]) get().stop(path);
      else void get().start(path);
    },
  };
});

let watchingTabs = false;

// A closed tab takes its blame with it, whichever pane it was in.
function watchTabs(): void {
  if (watchingTabs) return;
  watchingTabs = true;
  useEditorStore.subscribe((s) => {
    const blames = useBlameStore.getState().blames;
    if (Object.keys(blames).length === 0) return;
    const open = new Set(s.panes.flatMap((pane) => pane.tabs.map((t) => t.path)));
    for (const path of Object.keys(blames))
      if (!open.has(path)) useBlameStore.getState().stop(path);
  });
}

/** What the gutter writes beside `line`: the change's first line says who and when. */
export function blameLabel(
  lines: Record<number, BlameLine>,
  line: number,
): { text: string; title: string } | null {
  const here = lines[line];
  if (!here) return null;
  const title = `${here.commit.slice(0, 8)} ${here.author}, ${formatDay(here.timestamp)}\n${here.summary}`;
  const above = lines[line - 1];
  if (above && above.commit === here.commit) return { text: '', title };
  return { text: `${formatDay(here.timestamp)} ${here.author}`, title };
}

function formatDay(seconds: number): string {
  const d = new Date(seconds * 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}
