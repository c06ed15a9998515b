// The build identity the About dialog shows, read once per page.

import { create } from 'zustand';
import { app, type BuildInfo } from '../ipc/commands';
import { errorText } from '../ipc/bridge';

interface AboutState {
  info: BuildInfo | null;
  loading: boolean;
  error: string | null;
  load(): void;
}

export const useAboutStore = create<AboutState>((set, get) => ({
  info: null,
  loading: false,
  error: null,
  load() {
    // Not again while a read runs or after one succeeded.
    if (get().loading || get().info) return;
    set({ loading: true, error: null });
    app.buildInfo().then(
      (info) => set({ info, loading: false }),
      (e) => set({ error: errorText(e), loading: false }),
    );
  },
}));

/** The version block for a bug report. */
export function versionBlock(info: BuildInfo): string {
  const lines = [`${info.name} ${info.version}`];
  if (info.gitSha) lines.push(`Commit: ${info.gitSha}`);
  lines.push(`Target: ${info.target}`, `Build:  ${info.profile}`, `WebKitGTK ${info.webkitgtk}`);
  return lines.join('\n');
}
