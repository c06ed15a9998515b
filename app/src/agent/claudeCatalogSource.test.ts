import { afterEach, describe, expect, it } from 'vitest';
import { renderHook } from '@testing-library/react';
import { claudeCatalog, resetClaudeCatalogForTests } from '../settings/claudeCatalog';
import { plugClaudeModelsIntoSettings } from './claudeCatalogSource';
import { useClaudeModelsStore } from './claudeModelsStore';

describe('the settings view reads the Claude model store', () => {
  afterEach(() => {
    resetClaudeCatalogForTests();
    useClaudeModelsStore.setState({ cli: null, phase: 'idle', progress: '' });
  });

  it('offers the models Claude Code listed, its default first, once plugged in', () => {
    const unplug = plugClaudeModelsIntoSettings();
    useClaudeModelsStore.setState({
      cli: {
        source: 'cli',
        version: '2.1.0',
        models: [
          { value: 'default', resolvedModel: 'claude-sonnet-9', displayName: 'Sonnet 9' },
          { value: 'opus', resolvedModel: 'claude-opus-9', displayName: 'Opus 9' },
        ],
        at: Date.now(),
        update: null,
        error: null,
      },
    });
    const { result, unmount } = renderHook(() => claudeCatalog().useView());
    expect(result.current.models.map((m) => [m.id, m.label])).toEqual([
      ['', 'Claude Code default (claude-sonnet-9)'],
      ['claude-opus-9', 'Opus 9'],
    ]);
    expect(result.current.status).toMatch(/^Claude Code 2\.1\.0 · 2 models, read from the CLI at /);
    expect(result.current.asked).toBe(true);
    unmount();
    unplug();
    const after = renderHook(() => claudeCatalog().useView());
    expect(after.result.current.models.map((m) => m.label)).toEqual(['Claude Code default']);
  });

  it('shows the running refresh as busy with its progress line', () => {
    plugClaudeModelsIntoSettings();
    useClaudeModelsStore.setState({
      phase: 'updating',
      progress: 'Checking the Claude Code version…',
    });
    const { result, unmount } = renderHook(() => claudeCatalog().useView());
    expect(result.current.busy).toBe(true);
    expect(result.current.status).toBe('Checking the Claude Code version…');
    unmount();
  });
});
