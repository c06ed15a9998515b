// The Claude model lists as the pickers show them: the choices offered for Claude Code and for the
// Anthropic API, the efforts a model takes, and the status line under the pickers. Pure functions
// of what the lists said; the store that reads the lists is claudeModelsStore.ts.

export interface ClaudeCliModel {
  value: string;
  resolvedModel?: string;
  displayName?: string;
  description?: string;
  supportsEffort?: boolean;
  efforts?: string[];
}

export interface ClaudeUpdateReport {
  status: 'updated' | 'current' | 'failed' | string;
  from?: string;
  to?: string;
  reason?: string;
}

/** The desktop's answer to claude_catalog. */
export interface ClaudeCatalog {
  source: 'cli' | 'cache' | 'none';
  version: string | null;
  models: ClaudeCliModel[] | null;
  account?: unknown;
  at: number | null;
  update: ClaudeUpdateReport | null;
  error: string | null;
}

export interface ApiModel {
  id: string;
  display_name?: string;
  created_at?: string;
}

export interface ModelChoice {
  id: string;
  label: string;
  hint: string;
  efforts?: string[];
}

export const EFFORT_CHOICES: { id: string; label: string }[] = [
  { id: '', label: 'Default effort' },
  { id: 'low', label: 'Low' },
  { id: 'medium', label: 'Medium' },
  { id: 'high', label: 'High' },
  { id: 'xhigh', label: 'Extra high' },
  { id: 'max', label: 'Max' },
];

export const CONTEXT_SIZE_CHOICES: { value: number; label: string }[] = [
  { value: 100000, label: '100k tokens — cheapest, compacts most often' },
  { value: 150000, label: '150k tokens — recommended' },
  { value: 250000, label: '250k tokens' },
  { value: 400000, label: '400k tokens' },
  { value: 0, label: 'Claude Code default — compacts only near the model window' },
];

export const FAMILY_ALIASES = ['haiku', 'sonnet', 'opus', 'fable'];

const HOUR = 3_600_000;
export const UPDATE_EVERY_MS = 6 * HOUR;
export const UPDATE_RETRY_MS = 10 * 60_000;
export const REUSE_LIST_MS = 2 * 60_000;

const learnedLabels = new Map<string, string>();

/** Remembers the labels a list gave, for showing models by name later. */
export function learnLabels(entries: { id: string; label?: string }[]): void {
  for (const e of entries) if (e.id && e.label) learnedLabels.set(e.id, e.label);
}

/** A model's label: one a list gave, else its id without "claude-" and without a date suffix. */
export function modelLabel(id: string): string {
  return learnedLabels.get(id) ?? id.replace(/^claude-/, '').replace(/-\d{8}$/, '');
}

/** Whether a refresh should check for a Claude Code update. */
export function updateDue(
  lastUpdate: { at: number; status: string } | null,
  now: number,
  autoUpdate: boolean,
  requested?: boolean,
): boolean {
  if (!autoUpdate || requested === false) return false;
  if (!lastUpdate) return true;
  const wait = lastUpdate.status === 'failed' ? UPDATE_RETRY_MS : UPDATE_EVERY_MS;
  return now - lastUpdate.at >= wait;
}

/** The progress line for one claude-catalog:progress value, or null for none. */
export function progressText(event: unknown): string | null {
  if (!event || typeof event !== 'object') return null;
  const e = event as Record<string, unknown>;
  const s = (v: unknown) => (typeof v === 'string' ? v : '');
  switch (e.event) {
    case 'updating':
      return `Claude Code ${s(e.from)}: checking for an update…`;
    case 'progress':
      return `Claude Code: ${s(e.line)}`;
    case 'update':
      if (e.status === 'updated') {
        return `Updated Claude Code ${s(e.from)} → ${s(e.to)}. Reading its models…`;
      }
      if (e.status === 'current') return `Claude Code ${s(e.from)} is current. Reading its models…`;
      return `Could not update Claude Code (${s(e.reason) || 'no reason given'}). Continuing with ${s(e.from)}; reading its models…`;
    case 'error':
      return `Claude Code: ${s(e.message)}`;
    default:
      return null;
  }
}

/** The choices for Claude Code: its default first, then each model it resolves to. */
export function cliChoices(cli: ClaudeCatalog | null): ModelChoice[] {
  const models = cli?.models ?? [];
  if (!models.length) {
    return [{ id: '', label: 'Claude Code default', hint: "Claude Code's own /model setting" }];
  }
  const efforts = (m: ClaudeCliModel) =>
    m.supportsEffort && m.efforts?.length ? { efforts: m.efforts } : {};
  const name = (m: ClaudeCliModel) => m.displayName || m.resolvedModel || m.value;
  const resolvedName = (m: ClaudeCliModel) => {
    const same = models.find((x) => x !== m && x.resolvedModel === m.resolvedModel);
    return same?.displayName || m.resolvedModel || m.displayName || m.value;
  };
  const def = models.find((m) => m.value === 'default') ?? null;
  const choices: ModelChoice[] = [
    def
      ? {
          id: '',
          label: `Claude Code default (${resolvedName(def)})`,
          hint: def.description ?? '',
          ...efforts(def),
        }
      : { id: '', label: 'Claude Code default', hint: "Claude Code's own /model setting" },
  ];
  const seen = new Set<string>();
  for (const m of models) {
    const id = m.resolvedModel;
    if (!id || seen.has(id) || m === def) continue;
    seen.add(id);
    choices.push({ id, label: name(m), hint: m.description ?? '', ...efforts(m) });
  }
  learnLabels(choices.filter((c) => c.id));
  return choices;
}

const created = (m: ApiModel) => Date.parse(m.created_at ?? '') || 0;

/** The choices for the Anthropic API: the provider default, then the models newest first. */
export function apiChoices(models: ApiModel[] | null): ModelChoice[] {
  const sorted = [...(models ?? [])].sort((a, b) => created(b) - created(a));
  const sonnet = sorted.find((m) => m.id.startsWith('claude-sonnet-'));
  const choices: ModelChoice[] = [
    {
      id: '',
      label: sonnet
        ? `Provider default (${sonnet.display_name || modelLabel(sonnet.id)})`
        : 'Provider default',
      hint: 'The newest Sonnet the API lists',
    },
    ...sorted.map((m) => ({ id: m.id, label: m.display_name || modelLabel(m.id), hint: '' })),
  ];
  learnLabels(choices.filter((c) => c.id));
  return choices;
}

/** The choices with the conversation's own model added when the list does not offer it. */
export function withCurrentModel(choices: ModelChoice[], model: string): ModelChoice[] {
  if (!model || choices.some((c) => c.id === model)) return choices;
  return [
    ...choices,
    {
      id: model,
      label: `${modelLabel(model)} — not offered now`,
      hint: 'Not in the list the provider gave at launch',
    },
  ];
}

/** The efforts offered for a model choice, with the chosen one added when it does not take it. */
export function effortChoices(choice: ModelChoice | undefined, effort: string) {
  const offered = choice?.efforts
    ? EFFORT_CHOICES.filter((e) => e.id === '' || choice.efforts!.includes(e.id))
    : EFFORT_CHOICES;
  if (!effort || offered.some((e) => e.id === effort)) return offered;
  const label = EFFORT_CHOICES.find((e) => e.id === effort)?.label ?? effort;
  return [...offered, { id: effort, label: `${label} — not offered for this model` }];
}

/** The model id an alias stands for in Claude Code's list, else the alias itself. */
export function resolveAlias(alias: string, models: ClaudeCliModel[] | null): string {
  const list = models ?? [];
  const exact = list.find((m) => m.value === alias && m.resolvedModel);
  if (exact?.resolvedModel) return exact.resolvedModel;
  const prefix = `claude-${alias}-`;
  const family = list.find((m) => (m.resolvedModel || m.value).startsWith(prefix));
  return family ? family.resolvedModel || family.value : alias;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Hours and minutes for a time today, else the date and the time. */
export function shortTime(at: number, now: number): string {
  const d = new Date(at);
  const n = new Date(now);
  const time = `${two(d.getHours())}:${two(d.getMinutes())}`;
  if (d.toDateString() === n.toDateString()) return time;
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${time}`;
}

const count = (n: number) => `${n} model${n === 1 ? '' : 's'}`;

/** The status line under the Claude Code pickers. */
export function cliStatusLine(
  cli: ClaudeCatalog | null,
  now: number,
  refreshing?: string | null,
): string {
  if (refreshing) return refreshing;
  if (!cli)
    return 'Not asked yet: the list is read from Claude Code when a conversation is launched.';
  const n = cli.models?.length ?? 0;
  const at = cli.at ? shortTime(cli.at, now) : '';
  if (cli.source === 'cli') {
    let line = `Claude Code ${cli.version || '(version unknown)'} · ${count(n)}, read from the CLI at ${at}`;
    const u = cli.update;
    if (u?.status === 'updated') line += ` · updated from ${u.from ?? ''} to ${u.to ?? ''}`;
    else if (u?.status === 'failed') {
      line += ` · update failed (${u.reason || 'no reason given'}); using ${u.from ?? ''}`;
    }
    return line;
  }
  if (cli.source === 'cache') {
    return `Could not ask Claude Code just now (${cli.error ?? ''}). Showing the ${count(n)} Claude Code ${cli.version || '(version unknown)'} listed at ${at}`;
  }
  return `No model list from Claude Code (${cli.error ?? 'Claude Code gave no answer'}). Only its own default is offered`;
}

/** The status line under the API pickers. */
export function apiStatusLine(
  api: { models: ApiModel[]; at: number } | null,
  apiError: string | null,
  now: number,
): string {
  if (apiError)
    return `Could not list the API's models (${apiError}). Only the provider default is offered.`;
  if (api)
    return `${api.models.length} models, read from the Anthropic API at ${shortTime(api.at, now)}`;
  return 'The list is read from the Anthropic API when a conversation is launched.';
}
