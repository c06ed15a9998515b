import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import QRCode from 'qrcode';
import ProjectPrePrompt, { PRE_PROMPT_SAVE_MS } from './ProjectPrePrompt';
import PairingCode from './PairingCode';
import CompanionSection from './sections/CompanionSection';
import { HookConsentDialog } from './HookConsentDialog';
import { listenCompanionState, useCompanionStore } from './companionStore';
import { useConnectedAppsStore, listenHookConsent } from './connectedAppsStore';
import { agoFromMillis, agoFromSeconds } from './relativeTime';
import { setUpProjectMemory, terminalLine } from './projectMemory';
import { useSettingsStore } from './settingsStore';
import { useDevLogStore } from '../ipc/devlog';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { flush, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';

const FILE = '/w/.qzv/quorvane/pre-prompt.md';
const companionStart = useCompanionStore.getState();
const appsStart = useConnectedAppsStore.getState();

afterEach(() => {
  vi.useRealTimers();
  resetStores();
  useCompanionStore.setState(companionStart, true);
  useConnectedAppsStore.setState(appsStart, true);
});

const log = () =>
  useDevLogStore.getState().entries.map((e) => `${e.category} ${e.level} ${e.message}`);

describe('project pre-prompt editor', () => {
  function setUp(handlers: Parameters<typeof installFakeBridge>[0] = {}): FakeBridge {
    const fake = installFakeBridge({ fs_read: () => 'from disk\n', ...handlers });
    useWorkspaceStore.setState({ root: '/w' });
    return fake;
  }
  const writesAndDeletes = (fake: FakeBridge) =>
    fake.calls
      .filter((c) => c.cmd === 'fs_write' || c.cmd === 'fs_delete')
      .map((c) => [c.cmd, c.args.content]);

  it('saves 800 ms after the last keystroke', async () => {
    vi.useFakeTimers();
    const fake = setUp();
    render(<ProjectPrePrompt />);
    await act(() => flush());
    const area = screen.getByRole('textbox', { name: 'Pre-prompt for this project' });
    expect((area as HTMLTextAreaElement).value).toBe('from disk');
    expect(screen.getByText('This project: w')).toBeTruthy();
    fireEvent.change(area, { target: { value: 'Read the README ' } });
    await act(() => vi.advanceTimersByTimeAsync(PRE_PROMPT_SAVE_MS - 100));
    fireEvent.change(area, { target: { value: 'Read the README first ' } });
    await act(() => vi.advanceTimersByTimeAsync(PRE_PROMPT_SAVE_MS - 1));
    expect(writesAndDeletes(fake)).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(writesAndDeletes(fake)).toEqual([['fs_write', 'Read the README first\n']]);
    expect(screen.getByText(`Saved in ${FILE}.`)).toBeTruthy();
  });

  it('saves at once on leaving the field and when the editor goes away', async () => {
    vi.useFakeTimers();
    const fake = setUp();
    const view = render(<ProjectPrePrompt />);
    await act(() => flush());
    const area = screen.getByRole('textbox', { name: 'Pre-prompt for this project' });
    fireEvent.change(area, { target: { value: 'one' } });
    fireEvent.blur(area);
    await act(() => flush());
    fireEvent.blur(area);
    fireEvent.change(area, { target: { value: 'two' } });
    view.unmount();
    await act(() => flush());
    expect(writesAndDeletes(fake)).toEqual([
      ['fs_write', 'one\n'],
      ['fs_write', 'two\n'],
    ]);
    await act(() => vi.advanceTimersByTimeAsync(PRE_PROMPT_SAVE_MS * 2));
    expect(writesAndDeletes(fake)).toHaveLength(2);
  });

  it('an emptied text deletes the file, and a failed delete says so', async () => {
    let exists = true;
    setUp({
      fs_delete: () => {
        if (exists) throw 'Permission denied';
        return null;
      },
      fs_stat: ({ paths }) => (paths as string[]).map((path) => ({ path, exists })),
    });
    render(<ProjectPrePrompt />);
    await act(() => flush());
    const area = screen.getByRole('textbox', { name: 'Pre-prompt for this project' });
    fireEvent.change(area, { target: { value: '   ' } });
    fireEvent.blur(area);
    await act(() => flush(20));
    expect(screen.getByText('Could not save: Permission denied')).toBeTruthy();
    exists = false;
    fireEvent.change(area, { target: { value: '' } });
    fireEvent.blur(area);
    await act(() => flush(20));
    expect(screen.getByText(`No pre-prompt for this project; ${FILE} removed.`)).toBeTruthy();
  });

  it('asks for a folder when none is open', () => {
    installFakeBridge();
    render(<ProjectPrePrompt />);
    expect(screen.getByText('Open a project to give it its own pre-prompt.')).toBeTruthy();
  });
});

describe('companion', () => {
  it('shows a waiting phone without a name as "a phone" and confirms it', async () => {
    const fake = installFakeBridge({
      companion_status: () => ({ enabled: true, connected: true, online: ['p1'] }),
      companion_devices: () => [
        { id: 'p1', name: 'Pixel', lastSeen: null },
        { id: 'p2', name: 'Old', lastSeen: Math.floor(Date.now() / 1000) - 3 * 3600 },
        { id: 'p3', name: 'New', lastSeen: null },
      ],
    });
    render(<CompanionSection />);
    await act(() => flush(20));
    const unlisten = await listenCompanionState();
    fake.emit('companion:state', { kind: 'pairing', sas: '123456', device: null, name: null });
    await act(() => flush(20));
    unlisten();
    expect(screen.getByText('a phone wants to pair.')).toBeTruthy();
    expect(screen.getByText('Connected to the relay · 1 phone here')).toBeTruthy();
    expect(screen.getByText('here now')).toBeTruthy();
    expect(screen.getByText('last seen 3 h ago')).toBeTruthy();
    expect(screen.getByText('never connected')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'They match — pair' }));
    await act(() => flush(20));
    expect(fake.calls.find((c) => c.cmd === 'companion_pair_confirm')?.args).toEqual({
      accept: true,
    });
    expect(useCompanionStore.getState().pairing).toBeNull();
  });

  it('says when the pairing code cannot be drawn, and draws the next offer', async () => {
    installFakeBridge({
      companion_status: () => ({ enabled: true, connected: true }),
      companion_devices: () => [],
      companion_pair_begin: () => ({ v: 1, relay: 'wss://relay.test/companion', key: 'k1' }),
    });
    // The test document has no drawing surface, so the real library fails to draw.
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const view = render(<CompanionSection />);
    await act(() => flush(20));
    fireEvent.click(screen.getByRole('button', { name: 'Pair a device' }));
    await act(() => flush(20));
    quiet.mockRestore();
    expect(
      screen.getByText('The code could not be drawn. Nothing was sent, and nothing is paired.'),
    ).toBeTruthy();
    expect(screen.queryByText('Scan this with the Companion app.')).toBeNull();
    expect(screen.getByRole('button', { name: 'Pair a device' })).toHaveProperty('disabled', true);
    view.unmount();

    const draw = vi
      .spyOn(QRCode, 'toCanvas')
      .mockImplementationOnce(() => Promise.reject(new Error('no')));
    const code = render(<PairingCode offer={{ key: 'k1' }} />);
    await act(() => flush(10));
    expect(screen.getByText(/could not be drawn/)).toBeTruthy();
    draw.mockImplementationOnce(() => Promise.resolve());
    code.rerender(<PairingCode offer={{ key: 'k2' }} />);
    await act(() => flush(10));
    expect(draw).toHaveBeenLastCalledWith(screen.getByLabelText('Pairing code'), '{"key":"k2"}', {
      width: 240,
      margin: 1,
    });
    expect(screen.getByText('Scan this with the Companion app.')).toBeTruthy();
    expect(screen.queryByText(/could not be drawn/)).toBeNull();
    draw.mockRestore();
  });

  it('shows a refusal and a failing command in the error line', async () => {
    installFakeBridge({
      companion_status: () => ({ enabled: false, connected: false }),
      companion_devices: () => [],
      companion_enable: () => {
        throw 'The command `companion_enable` is not available yet.';
      },
    });
    render(<CompanionSection />);
    await act(() => flush(20));
    expect(screen.getByText('No phone is paired with this install.')).toBeTruthy();
    fireEvent.click(
      screen.getByRole('checkbox', { name: 'Let a paired phone attach to this session' }),
    );
    await act(() => flush(20));
    expect(screen.getByText('The command `companion_enable` is not available yet.')).toBeTruthy();
    await act(() =>
      useCompanionStore.getState().applyState({ kind: 'refused', reason: 'wrong code' }),
    );
    expect(screen.getByText('wrong code')).toBeTruthy();
  });

  it('fills the consent request and answers it', async () => {
    const fake = installFakeBridge({
      hook_apps: () => [
        { name: 'tool', exeHash: 'abcdef0123456789', allowedAt: Date.now() - 120_000 },
      ],
    });
    const unlisten = await listenHookConsent();
    fake.emit('hook:consent', { n: 7, name: 'tool', exeHash: 'abcdef0123456789' });
    expect(useConnectedAppsStore.getState().pending).toEqual({
      n: 7,
      name: 'tool',
      exeHash: 'abcdef0123456789',
      path: '',
      script: '',
      scriptHash: '',
    });
    await useConnectedAppsStore.getState().answer(7, true);
    unlisten();
    expect(fake.calls.find((c) => c.cmd === 'hook_consent')?.args).toEqual({ n: 7, allow: true });
    expect(log()).toEqual(['hook info tool: allowed the local hook']);
    render(<CompanionSection />);
    await act(() => flush(20));
    expect(screen.getByTitle('abcdef0123456789').textContent).toBe(
      'allowed 2 min ago · id abcdef012345',
    );
  });
});

describe('hook consent dialog', () => {
  const asked = {
    n: 3,
    name: 'my-editor',
    exeHash: '0123456789abcdef00',
    path: '/usr/bin/python3',
    script: '',
    scriptHash: '',
  };

  it.each([
    ['Escape', (dialog: HTMLElement) => fireEvent.keyDown(dialog, { key: 'Escape' }), false],
    ['a click outside', (dialog: HTMLElement) => fireEvent.mouseDown(dialog.parentElement!), false],
    ['Deny', () => fireEvent.click(screen.getByRole('button', { name: 'Deny' })), false],
    ['Allow', () => fireEvent.click(screen.getByRole('button', { name: 'Allow' })), true],
  ])('%s answers the question', async (_how, act_, allow) => {
    const fake = installFakeBridge({ hook_apps: () => [] });
    useConnectedAppsStore.setState({ pending: asked });
    render(<HookConsentDialog />);
    const dialog = screen.getByRole('alertdialog', {
      name: "A program wants to use this computer's conversations",
    });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Deny' }));
    // The measured program is shown beside the name it gave.
    expect(dialog.textContent).toContain('my-editor (/usr/bin/python3) wants to start and watch');
    expect(screen.getByTitle('0123456789abcdef00').textContent).toBe('0123456789ab');
    act_(dialog);
    await act(() => flush(20));
    expect(fake.calls.filter((c) => c.cmd === 'hook_consent').map((c) => c.args)).toEqual([
      { n: 3, allow },
    ]);
    expect(log()).toEqual([`hook info my-editor: ${allow ? 'allowed' : 'denied'} the local hook`]);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('names the script an interpreter runs, and only without a script says nothing of one', () => {
    installFakeBridge({ hook_apps: () => [] });
    useConnectedAppsStore.setState({
      pending: { ...asked, script: '/home/me/tools/sync.py', scriptHash: 'fedcba9876543210ff' },
    });
    const { unmount } = render(<HookConsentDialog />);
    const dialog = screen.getByRole('alertdialog');
    expect(dialog.textContent).toContain('It runs the script /home/me/tools/sync.py');
    expect(screen.getByTitle('fedcba9876543210ff').textContent).toBe('fedcba987654');
    unmount();
    useConnectedAppsStore.setState({ pending: asked });
    render(<HookConsentDialog />);
    expect(screen.getByRole('alertdialog').textContent).not.toContain('It runs the script');
  });

  it('asks two programs one after the other, each answer naming its own request', async () => {
    const fake = installFakeBridge({ hook_apps: () => [] });
    const unlisten = await listenHookConsent();
    render(<HookConsentDialog />);
    const shown = () => screen.getByRole('alertdialog').textContent ?? '';
    act(() => fake.emit('hook:consent', { n: 1, name: 'first-tool', exeHash: 'aa' }));
    act(() => fake.emit('hook:consent', { n: 2, name: 'second-tool', exeHash: 'bb' }));
    act(() => fake.emit('hook:consent', { n: 1, name: 'first-tool', exeHash: 'aa' }));
    // The question being read stays while another comes in behind it.
    expect(shown()).toContain('first-tool');
    fireEvent.click(screen.getByRole('button', { name: 'Allow' }));
    await act(() => flush(20));
    expect(shown()).toContain('second-tool');
    fireEvent.click(screen.getByRole('button', { name: 'Deny' }));
    await act(() => flush(20));
    unlisten();
    expect(fake.calls.filter((c) => c.cmd === 'hook_consent').map((c) => c.args)).toEqual([
      { n: 1, allow: true },
      { n: 2, allow: false },
    ]);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('refreshes the connected apps when the settings are read again', async () => {
    let apps = [] as { name: string; exeHash: string; allowedAt: number }[];
    installFakeBridge({ hook_apps: () => apps });
    const unlisten = await listenHookConsent();
    apps = [{ name: 'tool', exeHash: 'ab', allowedAt: 1 }];
    useSettingsStore.setState({
      settings: { ...useSettingsStore.getState().settings, hook: { allowedApps: apps } },
    });
    await act(() => flush(20));
    unlisten();
    expect(useConnectedAppsStore.getState().apps).toEqual(apps);
  });
});

describe('relative times', () => {
  const now = 1_000_000_000_000;
  it.each([
    [0, 'just now'],
    [89, 'just now'],
    [90, '2 min ago'],
    [89 * 60, '89 min ago'],
    [90 * 60, '2 h ago'],
    [35 * 3600, '35 h ago'],
    [36 * 3600, '2 days ago'],
  ])('%i seconds ago reads %s', (ago, text) => {
    expect(agoFromSeconds(now / 1000 - ago, now)).toBe(text);
    expect(agoFromMillis(now - ago * 1000, now)).toBe(text);
  });
  it('an unknown time reads earlier', () => {
    expect([agoFromMillis(undefined, now), agoFromMillis(0, now)]).toEqual(['earlier', 'earlier']);
  });
});

describe('project memory set-up', () => {
  it('keeps a fresh project out of git when commits are off, then points the terminal at it', async () => {
    const fake = installFakeBridge({
      project_memory_status: () => ({
        dir: '/w/.qzv/memory',
        files: 0,
        hasIndex: false,
        ignored: false,
      }),
      project_memory_terminal: () => 'set',
    });
    useSettingsStore.setState({
      settings: { ...useSettingsStore.getState().settings, projectMemoryCommit: false },
    });
    await setUpProjectMemory('/w');
    expect(fake.names()).toEqual([
      'project_memory_status',
      'project_memory_ignore',
      'project_memory_terminal',
    ]);
    expect(log()).toEqual(['agent info project memory for /w: terminal setting set']);
  });

  it('does nothing when off and logs a failure', async () => {
    const fake = installFakeBridge({
      project_memory_status: () => {
        throw 'not available yet';
      },
    });
    useSettingsStore.setState({
      settings: { ...useSettingsStore.getState().settings, projectMemory: false },
    });
    await setUpProjectMemory('/w');
    expect(fake.calls).toEqual([]);
    useSettingsStore.setState({
      settings: { ...useSettingsStore.getState().settings, projectMemory: true },
    });
    await setUpProjectMemory('/w');
    expect(log()).toEqual([
      'agent warn project memory could not be set up for /w: not available yet',
    ]);
  });

  it.each([
    [null, /does not use it yet/],
    ['/w/.qzv/memory', /uses it too/],
    ['C:\\w\\.qzv\\memory', /uses it too/],
    ['/elsewhere', /points elsewhere \(\/elsewhere\)/],
  ])('the terminal entry %s', (terminal, line) => {
    const folder = terminal?.startsWith('C:') ? '//?/C:/w/.qzv/memory' : '/w/.qzv/memory';
    expect(terminalLine(terminal, folder)).toMatch(line);
  });
});
