// The Claude model lists the pickers offer: what the installed Claude Code lists (through the
// desktop's claude_catalog, with its update check now and then) and what the Anthropic API lists.
// One refresh runs at a time; callers that come while it runs share its result.

import { create } from 'zustand';
import { errorText } from '../ipc/bridge';
import { claude } from '../ipc/commands';
import { useSettingsStore } from '../settings/settingsStore';
import {
  progressText,
  REUSE_LIST_MS,
  updateDue,
  type ApiModel,
  type ClaudeCatalog,
} from './claudeModels';

export type ClaudeModelsPhase = 'idle' | 'updating' | 'listing';

export interface ClaudeModelsState {
  cli: ClaudeCatalog | null;
  phase: ClaudeModelsPhase;
  progress: string;
  lastUpdate: { at: number; status: string } | null;
  api: { models: ApiModel[]; at: number } | null;
  apiError: string | null;
  /** Reads Claude Code's list (checking for an update when one is due); shares a running one. */
  refresh(options?: { force?: boolean; update?: boolean }): Promise<ClaudeCatalog | null>;
  /** Resolves when no refresh runs. */
  settled(): Promise<void>;
  /** Reads the API's models with `key`, at most once per two minutes unless forced. */
  refreshApi(key: string, options?: { force?: boolean }): Promise<void>;
}

/** Lists the API's models with a key; the default loads the client library on first use. */
export type ApiModelLister = (key: string) => Promise<ApiModel[]>;

let running: Promise<ClaudeCatalog | null> | null = null;
let apiRunning: Promise<void> | null = null;
let lister: ApiModelLister = async () => {
  throw new Error('the Anthropic API client is not available in this window yet');
};
let clock: () => number = () => Date.now();

/** Test seams: the API lister and the clock. */
export function setClaudeModelsSeams(seams: { lister?: ApiModelLister; now?: () => number }): void {
  if (seams.lister) lister = seams.lister;
  if (seams.now) clock = seams.now;
}

export const useClaudeModelsStore = create<ClaudeModelsState>((set, get) => ({
  cli: null,
  phase: 'idle',
  progress: '',
  lastUpdate: null,
  api: null,
  apiError: null,

  refresh: (options = {}) => {
    if (running) return running;
    const now = clock();
    const autoUpdate = useSettingsStore.getState().settings.claudeAutoUpdate !== false;
    const update = updateDue(get().lastUpdate, now, autoUpdate, options.update);
    const { cli } = get();
    if (
      !options.force &&
      !update &&
      cli?.source === 'cli' &&
      cli.at &&
      now - cli.at < REUSE_LIST_MS
    ) {
      return Promise.resolve(cli);
    }
    running = (async () => {
      set({
        phase: update ? 'updating' : 'listing',
        progress: update
          ? 'Checking the Claude Code version…'
          : 'Asking Claude Code which models it offers…',
      });
      let unlisten: (() => void) | null = null;
      try {
        unlisten = await claude.onCatalogProgress((event: unknown) => {
          const text = progressText(event);
          if (text) set({ progress: text });
        });
      } catch {
        unlisten = null;
      }
      try {
        const answer = (await claude.catalog(update)) as unknown as ClaudeCatalog;
        set((s) => ({
          cli: answer,
          lastUpdate:
            update && answer.update ? { at: clock(), status: answer.update.status } : s.lastUpdate,
        }));
        return answer;
      } catch (error) {
        const previous = get().cli;
        const failed: ClaudeCatalog = previous?.models?.length
          ? { ...previous, source: 'cache', error: errorText(error) }
          : {
              source: 'none',
              version: previous?.version ?? null,
              models: null,
              at: null,
              update: null,
              error: errorText(error),
            };
        set({ cli: failed });
        return failed;
      } finally {
        unlisten?.();
        set({ phase: 'idle', progress: '' });
        running = null;
      }
    })();
    return running;
  },

  settled: async () => {
    while (running) await running.catch(() => null);
  },

  refreshApi: (key, options = {}) => {
    if (apiRunning) return apiRunning;
    const trimmed = key.trim();
    if (!trimmed) {
      set({ apiError: 'no API key is set' });
      return Promise.resolve();
    }
    const { api } = get();
    if (!options.force && api && clock() - api.at < REUSE_LIST_MS) return Promise.resolve();
    apiRunning = (async () => {
      try {
        const models = await lister(trimmed);
        set({ api: { models, at: clock() }, apiError: null });
      } catch (error) {
        set({ apiError: errorText(error) });
      } finally {
        apiRunning = null;
      }
    })();
    return apiRunning;
  },
}));
