import { existsSync, readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as commands from './commands';
import { lsp } from './lsp';
import { copilotDrivingRecently, errorText, invoke, listen, resetDrivingForTests } from './bridge';
import { installFakeBridge, flush } from '../test/fakeBridge';

const here = dirname(fileURLToPath(import.meta.url));
const COMMAND_TABLE = resolve(here, '../../../shell/src/core/command_table.inc');

type Fn = (...args: unknown[]) => unknown;

// Calls every wrapper of the module once and records which commands and events it reaches.
async function exerciseAllWrappers() {
  const fake = installFakeBridge();
  const groups = { ...commands, lsp } as Record<string, unknown>;
  for (const member of Object.values(groups)) {
    if (!member || typeof member !== 'object' || member instanceof Set) continue;
    for (const fn of Object.values(member as Record<string, unknown>)) {
      if (typeof fn === 'function') await (fn as Fn)({}, {}, {}, {});
    }
  }
  return { fake };
}

function readCommandTable(): string[] {
  const text = readFileSync(COMMAND_TABLE, 'utf8');
  return [...text.matchAll(/^\s*QOR_COMMAND\(\s*([a-z_]+)\s*,\s*(sync|async)\s*\)/gm)].map(
    (m) => m[1],
  );
}

describe('wrapper list', () => {
  it('reaches 194 distinct commands, each through exactly one wrapper', async () => {
    const { fake } = await exerciseAllWrappers();
    const names = fake.names();
    expect(new Set(names).size).toBe(194);
    expect(names.length).toBe(194);
    for (const name of names) expect(name).toMatch(/^[a-z][a-z_]{6,24}$/);
  });

  it.runIf(existsSync(COMMAND_TABLE))('is the same set as the desktop command table', async () => {
    const { fake } = await exerciseAllWrappers();
    const table = readCommandTable();
    expect(table.length).toBe(194);
    expect([...new Set(fake.names())].sort()).toEqual([...table].sort());
  });

  it('hears every event the page handles', async () => {
    const { fake } = await exerciseAllWrappers();
    expect(new Set(fake.subscribed)).toEqual(
      new Set([
        'qor:log',
        'window:close-requested',
        'vcs:blame-lines',
        'fs:changed',
        'pty:data',
        'pty:exit',
        'lsp:diagnostics',
        'lsp:status',
        'dap:stopped',
        'dap:output',
        'dap:terminated',
        'dap:initialized',
        'desk:windows',
        'desk:settings-changed',
        'desk:adopt',
        'diag:ping',
        'hook:consent',
        'hook:select-conversation',
        'companion:request',
        'companion:state',
        'agent:update',
        'agent:permission',
        'agent:permission-auto',
        'agent:state',
        'agent:log',
        'agent:command-output',
        'agent:terminal-open',
        'copilot:insert-result',
        'copilot:load-failed',
        'claude-catalog:progress',
      ]),
    );
  });
});

describe('argument objects', () => {
  // Absent values travel as null or an empty array, never as a missing key.
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ['session without folder', () => commands.session.load(), 'session_load', { workspace: null }],
    [
      'mirror preview without destination',
      () => commands.mirror.preview('/r'),
      'mirror_preview',
      { root: '/r', dest: null },
    ],
    [
      'mirror enable without destination',
      () => commands.mirror.enable('/r'),
      'mirror_enable',
      { root: '/r', dest: null },
    ],
    [
      'context without scope hint',
      () => commands.context.select('/r', 'q', 5),
      'context_select',
      { root: '/r', query: 'q', maxFiles: 5, scopeHint: [] },
    ],
    ['hand-off accepted', () => commands.desk.adopted(3), 'desk_adopted', { n: 3, error: null }],
    [
      'open window waits only when asked',
      () => commands.desk.openWindow('/w'),
      'desk_open_window',
      { path: '/w', wait: false },
    ],
    ['fs rename', () => commands.fs.rename('/a', '/b'), 'fs_rename', { from: '/a', to: '/b' }],
    ['fs delete', () => commands.fs.remove('/a'), 'fs_delete', { path: '/a' }],
    [
      'settings write sends the whole record',
      () => commands.settings.set({ fontSize: 9 } as never),
      'settings_set',
      { settings: { fontSize: 9 } },
    ],
    [
      'pty spawn without folder and shell',
      () => commands.pty.spawn({ cols: 80, rows: 24 }),
      'pty_spawn',
      { cwd: null, shell: null, cols: 80, rows: 24 },
    ],
    [
      'dap variables',
      () => commands.dap.variables('s', 7),
      'dap_variables',
      { sessionId: 's', variablesReference: 7 },
    ],
    [
      'patch plan defaults',
      () => commands.patch.plan('/r', 'ans'),
      'patch_plan',
      { root: '/r', answer: 'ans', allowed: null, expect: [] },
    ],
    [
      'whole files',
      () => commands.patch.wholeFiles('/r', 'ans', ['a.ts']),
      'whole_file_plan',
      { root: '/r', answer: 'ans', allowed: ['a.ts'], expect: [] },
    ],
    [
      'stage upload',
      () => commands.context.stageUpload('/r', 'a.md'),
      'copilot_stage_upload',
      { root: '/r', rel: 'a.md' },
    ],
    [
      'agent start',
      () =>
        commands.agent.start({
          sessionId: 's',
          agentId: 'osprine',
          autoApproveEdits: false,
          autoApproveCommands: true,
        }),
      'agent_start',
      {
        sessionId: 's',
        agentId: 'osprine',
        autoApproveEdits: false,
        autoApproveCommands: true,
        resume: null,
        guardrails: null,
      },
    ],
    [
      'permission answer',
      () => commands.agent.respondPermission('s', 4, 'allow'),
      'agent_permission_respond',
      { sessionId: 's', requestId: 4, outcome: 'allow' },
    ],
    [
      'companion respond',
      () => commands.companion.respond('d', 9, { ok: 1 }),
      'companion_respond',
      { device: 'd', id: 9, result: { ok: 1 }, error: null },
    ],
    [
      'hook revoke',
      () => commands.hook.revoke('tool', 'abc'),
      'hook_revoke',
      { name: 'tool', exeHash: 'abc' },
    ],
    [
      'copilot settled',
      () => commands.copilot.settled(),
      'copilot_settled',
      { quietMs: null, minAnswers: null },
    ],
    ['window title', () => commands.windowControl.setTitle(''), 'window_set_title', { title: '' }],
    [
      'lsp rename',
      () => lsp.rename('/f', 1, 2, 'x'),
      'lsp_rename',
      { path: '/f', line: 1, character: 2, newName: 'x' },
    ],
    ['lsp restart', () => lsp.restart('python'), 'lsp_restart', { languageId: 'python' }],
  ];

  it.each(cases)('%s', async (_label, call, cmd, args) => {
    const fake = installFakeBridge();
    await call();
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it('sends an empty object to commands without arguments', async () => {
    const fake = installFakeBridge();
    await commands.vcs.status();
    expect(fake.calls).toEqual([{ cmd: 'vcs_status', args: {} }]);
  });
});

describe('replies and failures', () => {
  it('resolves with the reply and rejects with the plain sentence', async () => {
    installFakeBridge({
      fs_read: ({ path }) => {
        if (path === '/missing') throw 'No such file or directory (os error 2)';
        return 'text';
      },
    });
    await expect(commands.fs.read('/ok')).resolves.toBe('text');
    const failure = await commands.fs.read('/missing').catch((e: unknown) => e);
    expect(failure).toBe('No such file or directory (os error 2)');
    expect(errorText(failure)).toBe('No such file or directory (os error 2)');
    expect(errorText(new Error('boom'))).toBe('boom');
  });

  it('rejects with a sentence when the page runs without the desktop program', async () => {
    await expect(invoke('build_info')).rejects.toBe(
      'The desktop program is not reachable from this page.',
    );
    await expect(listen('qor:log', () => {})).rejects.toBeTypeOf('string');
  });

  it.each([
    ['array reply', [1, 2], [1, 2]],
    ['list object', { isIncomplete: false, items: [3] }, [3]],
    ['null', null, []],
    ['something else', 'x', []],
  ])('completion normalises a %s', async (_label, reply, expected) => {
    installFakeBridge({ lsp_complete: () => reply });
    await expect(lsp.complete('/f', 0, 0)).resolves.toEqual(expected);
  });

  it('references and format answer an array whatever the server said', async () => {
    installFakeBridge({ lsp_references: () => null, lsp_format: () => ({ edits: [] }) });
    await expect(lsp.references('/f', 0, 0)).resolves.toEqual([]);
    await expect(lsp.format('/f', 2, true)).resolves.toEqual([]);
  });
});

describe('events', () => {
  it('passes the payload to the handler until unsubscribed, and unsubscribing twice is harmless', async () => {
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    const unlisten = await commands.fs.onChanged((paths) => seen.push(paths));
    fake.emit('fs:changed', ['/a']);
    unlisten();
    unlisten();
    fake.emit('fs:changed', ['/b']);
    expect(seen).toEqual([['/a']]);
    expect(fake.listenerCount('fs:changed')).toBe(0);
  });

  it('calls signal handlers without an argument', async () => {
    const fake = installFakeBridge();
    const handler = vi.fn();
    await commands.desk.onSettingsChanged(handler);
    fake.emit('desk:settings-changed', { ignored: true });
    expect(handler).toHaveBeenCalledWith();
  });

  it('accepts a bridge whose listen resolves to the unsubscribe function', async () => {
    const off = vi.fn();
    window.__QOR__ = { invoke: async () => null, listen: async () => off };
    const unlisten = await listen('diag:ping', () => {});
    unlisten();
    expect(off).toHaveBeenCalledTimes(1);
  });
});

describe('copilot driving', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    resetDrivingForTests();
  });
  afterEach(() => vi.useRealTimers());

  it('counts while a driving call runs and for 1,500 ms after it settles, also on failure', async () => {
    let fail!: (reason: string) => void;
    window.__QOR__ = {
      invoke: () => new Promise((_, reject) => (fail = reject)),
      listen: () => () => {},
    };
    expect(copilotDrivingRecently()).toBe(false);
    const call = commands.copilot.ready().catch(() => 'rejected');
    expect(copilotDrivingRecently(Date.now() + 60_000)).toBe(true);
    fail('the Copilot pane is not open');
    await expect(call).resolves.toBe('rejected');
    const settled = Date.now();
    expect(copilotDrivingRecently(settled + 1499)).toBe(true);
    expect(copilotDrivingRecently(settled + 1500)).toBe(false);
  });

  it('does not count the plain copilot calls', async () => {
    installFakeBridge();
    await commands.copilot.state();
    await commands.copilot.setBounds({ x: 0, y: 0, width: 1, height: 1 });
    await flush();
    expect(copilotDrivingRecently()).toBe(false);
  });
});

describe('copilot adapter', () => {
  it('sends DevTools parameters as JSON text and a model path as a list', async () => {
    const fake = installFakeBridge();
    await commands.copilot.cdp('DOM.getDocument', { depth: 0 });
    await commands.copilot.cdp('DOM.getDocument');
    await commands.copilot.chooseModel('Claude');
    await commands.copilot.chooseModel(['Claude', 'Opus']);
    expect(fake.calls.map((c) => c.args)).toEqual([
      { method: 'DOM.getDocument', params: '{"depth":0}' },
      { method: 'DOM.getDocument', params: null },
      { path: ['Claude'] },
      { path: ['Claude', 'Opus'] },
    ]);
  });

  it('answers null where the shell answers a record or a path', async () => {
    installFakeBridge({
      copilot_close: () => ({ open: false, url: 'https://x/chat' }),
      copilot_artifact_save: () => '/srv/ws/a.png',
    });
    await expect(commands.copilot.close()).resolves.toBeNull();
    await expect(commands.copilot.artifactSave('/srv/ws', 'a.png', '/srv/c/a')).resolves.toBeNull();
  });

  it('reads a refused send as nothing sent, and passes other failures on', async () => {
    const busy = 'Copilot is still answering; it will not accept a new message until it finishes';
    installFakeBridge({
      copilot_submit: () => {
        throw busy;
      },
      copilot_submit_click: () => {
        throw 'the Copilot pane is not open';
      },
    });
    await expect(commands.copilot.submit()).resolves.toEqual({ ok: false, result: busy });
    await expect(commands.copilot.submitClick()).rejects.toBeTruthy();
  });
});
