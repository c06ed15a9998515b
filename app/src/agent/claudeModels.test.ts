import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import {
  apiChoices,
  apiStatusLine,
  cliChoices,
  cliStatusLine,
  effortChoices,
  modelLabel,
  progressText,
  resolveAlias,
  updateDue,
  withCurrentModel,
  type ClaudeCatalog,
} from './claudeModels';
import { setClaudeModelsSeams, useClaudeModelsStore } from './claudeModelsStore';

const MODELS = [
  {
    value: 'default',
    resolvedModel: 'claude-opus-9',
    displayName: 'Default',
    description: 'Opus, smartest',
    supportsEffort: true,
    efforts: ['low', 'high'],
  },
  {
    value: 'opus',
    resolvedModel: 'claude-opus-9',
    displayName: 'Opus 9',
    description: 'Smartest',
    supportsEffort: true,
    efforts: ['low', 'high'],
  },
  {
    value: 'claude-sonnet-9',
    resolvedModel: 'claude-sonnet-9',
    displayName: 'Sonnet 9',
    description: 'Fast',
  },
  { value: 'opus-again', resolvedModel: 'claude-opus-9', displayName: 'Dup', description: '' },
];

const catalog = (over: Partial<ClaudeCatalog> = {}): ClaudeCatalog => ({
  source: 'cli',
  version: '2.1.0',
  models: MODELS,
  at: new Date(2026, 11, 17, 9, 5).getTime(),
  update: null,
  error: null,
  ...over,
});

describe('Claude Code refresh timing', () => {
  let now = 0;
  let fake: ReturnType<typeof installFakeBridge>;
  beforeEach(() => {
    now = new Date(2026, 11, 17, 9, 0).getTime();
    setClaudeModelsSeams({ now: () => now });
    useClaudeModelsStore.setState({ cli: null, lastUpdate: null, phase: 'idle', progress: '' });
    fake = installFakeBridge({
      claude_catalog: (args) =>
        catalog({
          at: now,
          update: args.update ? { status: 'current', from: '2.1.0', to: '2.1.0' } : null,
        }),
    });
  });
  afterEach(() => setClaudeModelsSeams({ now: () => Date.now() }));
  const asked = () =>
    fake.calls.filter((c) => c.cmd === 'claude_catalog').map((c) => c.args.update);

  it('shares a running refresh, and reuses a fresh list', async () => {
    const a = useClaudeModelsStore.getState().refresh();
    const b = useClaudeModelsStore.getState().refresh();
    expect(a).toBe(b);
    expect(useClaudeModelsStore.getState().phase).toBe('updating');
    expect(await a).toEqual(await b);
    expect(asked()).toEqual([true]);
    now += 60_000;
    await useClaudeModelsStore.getState().refresh();
    expect(asked()).toEqual([true]);
    await useClaudeModelsStore.getState().refresh({ force: true });
    expect(asked()).toEqual([true, false]);
    now += 3 * 60_000;
    await useClaudeModelsStore.getState().refresh();
    expect(asked()).toEqual([true, false, false]);
    await useClaudeModelsStore.getState().settled();
    expect(useClaudeModelsStore.getState().phase).toBe('idle');
  });

  it('checks for an update every 6 hours, 10 minutes after a failed check', () => {
    const at = 1_000_000_000;
    expect(updateDue(null, at, true)).toBe(true);
    expect(updateDue(null, at, false)).toBe(false);
    expect(updateDue(null, at, true, false)).toBe(false);
    expect(updateDue({ at, status: 'current' }, at + 6 * 3_600_000 - 1, true)).toBe(false);
    expect(updateDue({ at, status: 'current' }, at + 6 * 3_600_000, true)).toBe(true);
    expect(updateDue({ at, status: 'failed' }, at + 9 * 60_000, true)).toBe(false);
    expect(updateDue({ at, status: 'failed' }, at + 10 * 60_000, true)).toBe(true);
  });

  it('shows progress while it runs, and keeps the old models when a later ask fails', async () => {
    let release: () => void = () => {};
    fake.handlers.claude_catalog = () =>
      new Promise((resolve) => (release = () => resolve(catalog({ at: now }))));
    const running = useClaudeModelsStore.getState().refresh({ update: false });
    await Promise.resolve();
    await Promise.resolve();
    fake.emit('claude-catalog:progress', { event: 'progress', line: 'Downloading' });
    expect(useClaudeModelsStore.getState().progress).toBe('Claude Code: Downloading');
    release();
    await running;
    fake.handlers.claude_catalog = () => {
      throw 'node could not be started';
    };
    const failed = await useClaudeModelsStore.getState().refresh({ force: true, update: false });
    expect(failed?.source).toBe('cache');
    expect(failed?.models).toEqual(MODELS);
    expect(failed?.error).toBe('node could not be started');
  });

  it('reads the API list at most once per two minutes', async () => {
    let calls = 0;
    setClaudeModelsSeams({ lister: async () => (calls++, [{ id: 'claude-x' }]) });
    await useClaudeModelsStore.getState().refreshApi('');
    expect(useClaudeModelsStore.getState().apiError).toBe('no API key is set');
    await useClaudeModelsStore.getState().refreshApi(' key ');
    await useClaudeModelsStore.getState().refreshApi('key');
    expect(calls).toBe(1);
    await useClaudeModelsStore.getState().refreshApi('key', { force: true });
    expect(calls).toBe(2);
    expect(useClaudeModelsStore.getState().apiError).toBeNull();
  });
});

describe('choices', () => {
  it('offers Claude Code default and one choice per resolved model', () => {
    expect(cliChoices(null)).toEqual([
      { id: '', label: 'Claude Code default', hint: "Claude Code's own /model setting" },
    ]);
    expect(cliChoices(catalog())).toEqual([
      {
        id: '',
        label: 'Claude Code default (Opus 9)',
        hint: 'Opus, smartest',
        efforts: ['low', 'high'],
      },
      { id: 'claude-opus-9', label: 'Opus 9', hint: 'Smartest', efforts: ['low', 'high'] },
      { id: 'claude-sonnet-9', label: 'Sonnet 9', hint: 'Fast' },
    ]);
  });

  it('orders the API models newest first under the provider default', () => {
    const choices = apiChoices([
      {
        id: 'claude-sonnet-4-20250514',
        display_name: 'Sonnet 4',
        created_at: '2025-05-14T00:00:00Z',
      },
      {
        id: 'claude-sonnet-5-20260101',
        display_name: 'Sonnet 5',
        created_at: '2026-01-01T00:00:00Z',
      },
      { id: 'claude-haiku-3-20240307', created_at: '2024-03-07T00:00:00Z' },
    ]);
    expect(choices.map((c) => c.label)).toEqual([
      'Provider default (Sonnet 5)',
      'Sonnet 5',
      'Sonnet 4',
      'haiku-3',
    ]);
    expect(modelLabel('claude-fable-2-20990101')).toBe('fable-2');
  });

  it('adds a model or effort that is no longer offered', () => {
    const choices = withCurrentModel(cliChoices(catalog()), 'claude-old-1');
    expect(choices.at(-1)).toEqual({
      id: 'claude-old-1',
      label: 'old-1 — not offered now',
      hint: 'Not in the list the provider gave at launch',
    });
    expect(withCurrentModel(choices, 'claude-sonnet-9')).toBe(choices);
    const opus = choices[1];
    expect(effortChoices(opus, '').map((e) => e.id)).toEqual(['', 'low', 'high']);
    expect(effortChoices(opus, 'max').at(-1)).toEqual({
      id: 'max',
      label: 'Max — not offered for this model',
    });
    expect(effortChoices(choices[2], 'xhigh').map((e) => e.id)).toEqual([
      '',
      'low',
      'medium',
      'high',
      'xhigh',
      'max',
    ]);
  });

  it('resolves an alias through the list', () => {
    expect(resolveAlias('opus', MODELS)).toBe('claude-opus-9');
    expect(resolveAlias('sonnet', MODELS)).toBe('claude-sonnet-9');
    expect(resolveAlias('haiku', MODELS)).toBe('haiku');
  });
});

describe('texts', () => {
  const now = new Date(2026, 11, 17, 12, 0).getTime();
  it('status lines for each source', () => {
    expect(cliStatusLine(null, now)).toBe(
      'Not asked yet: the list is read from Claude Code when a conversation is launched.',
    );
    expect(
      cliStatusLine(catalog({ update: { status: 'updated', from: '2.0.0', to: '2.1.0' } }), now),
    ).toBe(
      'Claude Code 2.1.0 · 4 models, read from the CLI at 09:05 · updated from 2.0.0 to 2.1.0',
    );
    expect(
      cliStatusLine(
        catalog({ version: '', models: [MODELS[0]], update: { status: 'failed', from: '2.1.0' } }),
        now,
      ),
    ).toBe(
      'Claude Code (version unknown) · 1 model, read from the CLI at 09:05 · update failed (no reason given); using 2.1.0',
    );
    expect(
      cliStatusLine(
        catalog({
          source: 'cache',
          error: 'not logged in',
          at: new Date(2026, 11, 1, 8, 7).getTime(),
        }),
        now,
      ),
    ).toBe(
      'Could not ask Claude Code just now (not logged in). Showing the 4 models Claude Code 2.1.0 listed at 2026-12-01 08:07',
    );
    expect(
      cliStatusLine(
        catalog({ source: 'none', models: null, error: 'Claude Code gave no answer' }),
        now,
      ),
    ).toBe(
      'No model list from Claude Code (Claude Code gave no answer). Only its own default is offered',
    );
    expect(cliStatusLine(null, now, 'Checking the Claude Code version…')).toBe(
      'Checking the Claude Code version…',
    );
    expect(apiStatusLine(null, 'no API key is set', now)).toBe(
      "Could not list the API's models (no API key is set). Only the provider default is offered.",
    );
    expect(apiStatusLine({ models: [{ id: 'a' }, { id: 'b' }], at: now }, null, now)).toBe(
      '2 models, read from the Anthropic API at 12:00',
    );
    expect(apiStatusLine(null, null, now)).toBe(
      'The list is read from the Anthropic API when a conversation is launched.',
    );
  });

  it('progress texts by event', () => {
    expect(progressText({ event: 'version', version: '2' })).toBeNull();
    expect(progressText({ event: 'updating', from: '2.1.0' })).toBe(
      'Claude Code 2.1.0: checking for an update…',
    );
    expect(progressText({ event: 'update', status: 'updated', from: '1', to: '2' })).toBe(
      'Updated Claude Code 1 → 2. Reading its models…',
    );
    expect(progressText({ event: 'update', status: 'current', from: '1' })).toBe(
      'Claude Code 1 is current. Reading its models…',
    );
    expect(progressText({ event: 'update', status: 'failed', from: '1' })).toBe(
      'Could not update Claude Code (no reason given). Continuing with 1; reading its models…',
    );
    expect(progressText({ event: 'error', message: 'boom' })).toBe('Claude Code: boom');
  });
});
