// What the Agents section offers as default model and effort. The Claude model store plugs itself
// in with `registerClaudeCatalog`; until it does, a plain reader of the catalog command stands in,
// which offers Claude Code's own default and says why when the list cannot be read.

import { create } from 'zustand';
import { claude } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { EFFORT_CHOICES } from '../agent/claudeModels';

export interface ModelChoice {
  id: string;
  label: string;
  hint?: string;
}

export interface EffortChoice {
  id: string;
  label: string;
}

export interface ClaudeCatalogView {
  models: ModelChoice[];
  efforts: EffortChoice[];
  /** The status line under the pickers. */
  status: string;
  busy: boolean;
  /** True once a list has been asked for. */
  asked: boolean;
}

export interface ClaudeCatalogSource {
  useView(): ClaudeCatalogView;
  /** Reads the list; `force` skips any cached answer. */
  refresh(force: boolean): void;
}

// One list of efforts for the settings and the conversation pickers.
export { EFFORT_CHOICES };

export const CLI_DEFAULT: ModelChoice = {
  id: '',
  label: 'Claude Code default',
  hint: "Claude Code's own /model setting",
};

const NOT_ASKED =
  'Not asked yet: the list is read from Claude Code when a conversation is launched.';

interface Entry {
  value?: string;
  resolvedModel?: string;
  displayName?: string;
  description?: string;
}

const useFallback = create<ClaudeCatalogView>(() => ({
  models: [CLI_DEFAULT],
  efforts: [...EFFORT_CHOICES],
  status: NOT_ASKED,
  busy: false,
  asked: false,
}));

const fallback: ClaudeCatalogSource = {
  useView: () => useFallback(),
  refresh: () => {
    useFallback.setState({
      busy: true,
      asked: true,
      status: 'Asking Claude Code which models it offers…',
    });
    claude.catalog(false).then(
      (answer) => {
        const a = (answer ?? {}) as { models?: Entry[]; error?: string | null };
        const entries = Array.isArray(a.models) ? a.models : [];
        const models = [
          CLI_DEFAULT,
          ...entries
            .filter((m) => m.value && m.value !== 'default')
            .map((m) => ({
              id: String(m.value),
              label: m.displayName || String(m.value),
              hint: m.description,
            })),
        ];
        const status = entries.length
          ? `Claude Code · ${entries.length} model${entries.length === 1 ? '' : 's'}`
          : `No model list from Claude Code (${a.error ?? 'none listed'}). Only its own default is offered`;
        useFallback.setState({ models, status, busy: false });
      },
      (e) =>
        useFallback.setState({
          busy: false,
          status: `No model list from Claude Code (${errorText(e)}). Only its own default is offered`,
        }),
    );
  },
};

let source: ClaudeCatalogSource = fallback;

/** The Claude model store calls this once; null puts the stand-in back (tests). */
export function registerClaudeCatalog(next: ClaudeCatalogSource | null): void {
  source = next ?? fallback;
}

export function claudeCatalog(): ClaudeCatalogSource {
  return source;
}

/** Test hook. */
export function resetClaudeCatalogForTests(): void {
  source = fallback;
  useFallback.setState({
    models: [CLI_DEFAULT],
    efforts: [...EFFORT_CHOICES],
    status: NOT_ASKED,
    busy: false,
    asked: false,
  });
}
