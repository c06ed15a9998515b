import { describe, expect, it } from 'vitest';
import type { ToolStep } from '../types';
import { terminalScene } from './Stage';

const step = (fields: Partial<ToolStep>): ToolStep => ({
  id: 's1',
  title: 'Run tests',
  kind: 'execute',
  tool: 'run_command',
  status: 'completed',
  input: { command: 'npm test' },
  ...fields,
});

describe('the stage terminal', () => {
  it.each([
    [
      'a finished command with its errors, exit code and duration',
      step({
        result: JSON.stringify({ exitCode: 1, stdout: 'ran 3\n', stderr: 'one failed' }),
        durationMs: 1234,
      }),
      { command: 'npm test', output: 'ran 3\n', errors: 'one failed', foot: 'exit 1 · 1.2 s' },
    ],
    [
      'a plain-text result without a known exit code',
      step({ result: 'done', startedAt: 1000, endedAt: 1400 }),
      { output: 'done', errors: '', foot: 'exit ? · 400 ms' },
    ],
    [
      'a running command, its live output only',
      step({ status: 'running', output: 'a\nb\n' }),
      { output: 'a\nb', foot: null },
    ],
  ])('%s', (_, s, want) => {
    expect(terminalScene(s)).toMatchObject(want);
  });
});
