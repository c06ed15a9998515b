import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useDevLogStore } from '../ipc/devlog';
import { usePanelStore } from '../stores/panelStore';
import { useViewStore } from '../stores/viewStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { OUTPUT_LIMIT, useDebugStore } from './debugStore';
import { detectConfigurations, type RunConfig } from './detectors';
import { installDebugListeners } from './listeners';
import { runInTerminal, runLine, shellQuote, TYPE_DELAY_MS } from './runInTerminal';
import RunDebugView from './RunDebugView';

const initialDebug = useDebugStore.getState();

function resetDebug(): void {
  resetStores();
  useDebugStore.setState(initialDebug, true);
}

/** search_files answering from a fixed list of the open folder's relative paths. */
function filesIn(paths: string[]) {
  return (args: Record<string, unknown>) => {
    const query = String(args.query).toLowerCase();
    return paths.filter((p) => p.toLowerCase().includes(query)).slice(0, Number(args.limit));
  };
}

const STOPPED_SESSION = {
  dap_stack_trace: () => [
    { id: 7, name: '<module>', sourcePath: '/w/prog.py', line: 3, column: 1 },
    { id: 8, name: 'outer', sourcePath: null, line: 9, column: 1 },
  ],
  dap_scopes: (args: Record<string, unknown>) => ({
    type: 'response',
    body: { scopes: [{ name: 'Locals', variablesReference: Number(args.frameId) * 10 }] },
  }),
  dap_variables: (args: Record<string, unknown>) =>
    args.variablesReference === 70
      ? [{ name: 'x', value: '41', type: 'int', variablesReference: 0 }]
      : [{ name: 'y', value: '1', type: null, variablesReference: 0 }],
};

describe('run configurations', () => {
  beforeEach(resetDebug);

  it('two manage.py files give eight Django entries with their sub-folders', async () => {
    installFakeBridge({ search_files: filesIn(['a/manage.py', 'b/c/manage.py', 'a/manage.pyc']) });
    const results = await detectConfigurations('/w');
    const django = results.find((r) => r.id === 'django')!;
    expect(django.detected).toBe(true);
    expect(django.configs.map((c) => c.label)).toEqual([
      'Django (a): runserver',
      'Django (a): runserver (debug)',
      'Django (a): test',
      'Django (a): shell',
      'Django (b/c): runserver',
      'Django (b/c): runserver (debug)',
      'Django (b/c): test',
      'Django (b/c): shell',
    ]);
    const debugOnly = django.configs[1];
    expect(debugOnly).toMatchObject({
      language: 'python',
      program: '/w/a/manage.py',
      args: ['runserver', '--noreload'],
      cwd: '/w/a',
      stopOnEntry: false,
    });
    expect(debugOnly.runCommand).toBeUndefined();
    expect(results.filter((r) => r.detected).map((r) => r.id)).toEqual(['django']);
  });

  it('a Cargo.toml four folders deep is not offered, three deep is', async () => {
    installFakeBridge({
      search_files: filesIn(['a/b/c/d/Cargo.toml', 'a/b/c/Cargo.toml', 'Cargo.toml.bak']),
    });
    const rust = (await detectConfigurations('/w')).find((r) => r.id === 'rust')!;
    expect(rust.configs.map((c) => c.label)).toEqual([
      'Rust (a/b/c): cargo build',
      'Rust (a/b/c): cargo run',
      'Rust (a/b/c): cargo test',
    ]);
  });

  it('Vite and PHP projects in the open folder itself carry no sub-folder', async () => {
    installFakeBridge({
      search_files: filesIn(['vite.config.mts', 'web/vite.config.json', 'composer.json']),
    });
    const results = await detectConfigurations('/w');
    expect(results.find((r) => r.id === 'vite')!.configs.map((c) => [c.label, c.program])).toEqual([
      ['Vite: dev server', '/w/node_modules/.bin/vite'],
      ['Vite: build', '/w/node_modules/.bin/vite'],
    ]);
    const php = results.find((r) => r.id === 'php')!.configs;
    // The script is offered first, for the debugger; the server only runs in a terminal.
    expect(php[0]).toMatchObject({ label: 'PHP: index.php', program: '/w/index.php', args: [] });
    expect(php[0].runCommand).toBeUndefined();
    expect(php[1]).toMatchObject({
      label: 'PHP: built-in server',
      program: '/w/index.php',
      args: ['-S', 'localhost:8080'],
    });
  });

  it('a failing search counts as nothing found', async () => {
    installFakeBridge({
      search_files: () => {
        throw 'index broken';
      },
    });
    expect((await detectConfigurations('/w')).every((r) => !r.detected)).toBe(true);
  });
});

describe('run in terminal', () => {
  beforeEach(resetDebug);
  afterEach(() => vi.useRealTimers());

  const config = (over: Partial<RunConfig>): RunConfig => ({
    label: 'Rust: cargo build',
    language: 'rust',
    program: 'cargo',
    args: ['build'],
    cwd: '/w',
    runCommand: 'cargo build',
    ...over,
  });

  it('single-quotes the folder so nothing in its name runs', () => {
    expect(shellQuote(`/w/it's $(rm -rf ~)`)).toBe(`'/w/it'\\''s $(rm -rf ~)'`);
    expect(runLine(config({ cwd: '/w/$(x)' }))).toBe(`cd '/w/$(x)' && cargo build`);
    expect(runLine(config({ cwd: '' }))).toBe('cargo build');
  });

  it('python checks for Python, makes and enters .venv and installs the requirements first', () => {
    const line = runLine(
      config({ language: 'python', cwd: '/w/a', runCommand: 'python manage.py runserver' }),
    );
    expect(line.startsWith(`cd '/w/a' && if ! command -v python3 >/dev/null 2>&1; then `)).toBe(
      true,
    );
    expect(line).toContain('Python 3 is not installed.');
    expect(line).not.toContain('exit');
    expect(line).toContain('python3 -m venv .venv');
    expect(line).toContain('. .venv/bin/activate');
    expect(line).toContain('pip install -q -r requirements.txt');
    expect(line.endsWith('python manage.py runserver; fi')).toBe(true);
  });

  it('opens a titled tab in the folder and types the line after a moment', async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge({ pty_spawn: () => 'p1' });
    await runInTerminal(config({ cwd: '/w/crate' }));
    expect(bridge.calls[0]).toEqual({
      cmd: 'pty_spawn',
      args: { cwd: '/w/crate', shell: null, cols: 120, rows: 30 },
    });
    expect(usePanelStore.getState().tabs.map((t) => t.title)).toEqual(['Rust']);
    expect(useDevLogStore.getState().entries.map((e) => e.message)).toContain(
      'Run: Rust: cargo build',
    );
    expect(bridge.names()).not.toContain('pty_write');
    vi.advanceTimersByTime(TYPE_DELAY_MS);
    await flush();
    expect(bridge.calls.find((c) => c.cmd === 'pty_write')!.args).toEqual({
      id: 'p1',
      data: `cd '/w/crate' && cargo build\r\n`,
    });
  });
});

describe('debug store', () => {
  let bridge: FakeBridge;
  beforeEach(async () => {
    resetDebug();
    bridge = installFakeBridge({ ...STOPPED_SESSION });
    await installDebugListeners();
  });

  it('launches, stops with frames and variables, steps and ends', async () => {
    const launched = useDebugStore.getState().launch('s1', 'python', '/w/prog.py', '/w', {
      stopOnEntry: true,
    });
    expect(useDebugStore.getState().status).toBe('launching');
    expect(useViewStore.getState()).toMatchObject({ debugOpen: true, debugStatus: 'running' });
    await launched;
    expect(bridge.calls[0]).toEqual({
      cmd: 'dap_launch',
      args: {
        sessionId: 's1',
        config: {
          language: 'python',
          program: '/w/prog.py',
          cwd: '/w',
          args: [],
          stopOnEntry: true,
          pythonPath: null,
          binary: null,
        },
        root: '/w',
      },
    });
    expect(useDebugStore.getState().status).toBe('running');

    bridge.emit('dap:stopped', { sessionId: 's1', reason: 'entry', threadId: 1 });
    await waitFor(() => expect(useDebugStore.getState().variables).toHaveLength(1));
    const stopped = useDebugStore.getState();
    expect(stopped.status).toBe('stopped');
    expect(stopped.frames.map((f) => f.id)).toEqual([7, 8]);
    expect(stopped.activeFrameId).toBe(7);
    expect(stopped.variables).toEqual([{ name: 'x', type: 'int', value: '41' }]);
    expect(useViewStore.getState().debugStatus).toBe('paused');

    await useDebugStore.getState().setActiveFrame(8);
    expect(useDebugStore.getState().variables).toEqual([{ name: 'y', type: null, value: '1' }]);

    useDebugStore.getState().next();
    expect(useDebugStore.getState().status).toBe('running');
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'dap_next', args: { sessionId: 's1' } });
    useDebugStore.getState().continue();
    expect(useDebugStore.getState().frames).toEqual([]);

    bridge.emit('dap:stopped', { sessionId: 'other', reason: 'entry', threadId: 1 });
    expect(useDebugStore.getState().status).toBe('running');

    bridge.emit('dap:terminated', { sessionId: 's1', exitCode: 3 });
    expect(useDebugStore.getState()).toMatchObject({ status: 'terminated', frames: [] });
    expect(useViewStore.getState().debugStatus).toBe('idle');
  });

  it('a failed launch ends the session with its reason', async () => {
    bridge.handlers.dap_launch = () => {
      throw 'unsupported language: Python';
    };
    await useDebugStore.getState().launch('s1', 'Python', '/w/a.py', '/w');
    expect(useDebugStore.getState()).toMatchObject({
      status: 'terminated',
      output: ['Launch failed: unsupported language: Python'],
    });
  });

  it('keeps the last thousand output texts and shows no telemetry', async () => {
    await useDebugStore.getState().launch('s1', 'python', '/w/a.py', '/w');
    for (let i = 0; i <= OUTPUT_LIMIT; i++) {
      bridge.emit('dap:output', { sessionId: 's1', category: 'stdout', output: `${i}\n` });
    }
    bridge.emit('dap:output', { sessionId: 's1', category: 'telemetry', output: 'ptvsd' });
    const output = useDebugStore.getState().output;
    expect(output).toHaveLength(OUTPUT_LIMIT);
    expect(output[0]).toBe('1\n');
    expect(output.at(-1)).toBe(`${OUTPUT_LIMIT}\n`);
  });
});

describe('Run & Debug view', () => {
  beforeEach(resetDebug);

  it('offers Run in Terminal except for the debug-only entry and shows the paused session', async () => {
    const bridge = installFakeBridge({ search_files: filesIn(['manage.py']), ...STOPPED_SESSION });
    await installDebugListeners();
    useWorkspaceStore.setState({ root: '/w' });
    render(<RunDebugView />);
    const select = await screen.findByLabelText<HTMLSelectElement>('Configuration');
    await waitFor(() => expect(select.options).toHaveLength(4));
    expect(screen.getByText('Ready')).toBeTruthy();
    expect(screen.getByLabelText('Run in Terminal')).toBeTruthy();
    fireEvent.change(select, { target: { value: '1' } });
    expect(screen.queryByLabelText('Run in Terminal')).toBeNull();

    fireEvent.click(screen.getByLabelText('Stop on entry'));
    await act(async () => {
      fireEvent.click(screen.getByLabelText('Start Debugging'));
      await flush();
    });
    const launch = bridge.calls.find((c) => c.cmd === 'dap_launch')!;
    expect(launch.args).toMatchObject({
      config: { program: '/w/manage.py', args: ['runserver', '--noreload'], stopOnEntry: true },
      root: '/w',
    });
    const sessionId = String(launch.args.sessionId);
    expect(sessionId).toMatch(/^session-\d+$/);
    await act(async () => {
      bridge.emit('dap:stopped', { sessionId, reason: 'entry', threadId: 1 });
      await flush(10);
    });
    await screen.findByText('⏸ Paused — manage.py');
    expect(screen.getByText('prog.py:3')).toBeTruthy();
    expect(screen.getByText('41')).toBeTruthy();
    expect(screen.getByLabelText('Step Over')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Stop'));
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'dap_terminate', args: { sessionId } });
    await screen.findByText('■ Terminated — manage.py');
  });
});
