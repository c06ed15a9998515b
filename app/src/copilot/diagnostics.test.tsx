import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useDevLogStore } from '../ipc/devlog';
import {
  diagnosticsReport,
  duration,
  modelOptionLines,
  readDiagnostics,
  relayReport,
  selectorVerdict,
  type SelectorReading,
} from './diagnostics';
import { useRelayTurnsStore, type RelayTurn } from './relayTurns';
import { useCopilotStore } from './copilotStore';
import CopilotDiagnosticsView from './CopilotDiagnosticsView';

const UPLOADS = {
  input: 1,
  chips: 1,
  chipSelector: '[data-testid*="attachment" i]',
  progress: 0,
  notices: 1,
  inflight: 0,
  uploadsInflight: 0,
  uploadsSeen: 3,
  uploadFailures: 0,
  netWrapped: true,
};

const row = (selector: string, when: string, read: string, matches: number, error = '') => ({
  selector,
  use: 'x',
  when,
  read,
  note: '',
  matches,
  usable: matches,
  error,
});

// What the shell's `copilot_diagnostics` answers, in its own names.
const BRIDGE_ANSWER = JSON.stringify({
  bridge: true,
  at: 1,
  url: 'http://127.0.0.1:4000/chat?conversation=abc#x',
  probe: 'ready',
  ready: 'ready',
  settled: 'settled',
  model: 'Auto',
  answeredWith: 'GPT-5',
  composerChars: 0,
  answers: 2,
  accept: '.txt,.md',
  uploads: UPLOADS,
  response: { state: 'ok', length: 120 },
  selectors: [
    row('#composer', 'always', 'live', 1),
    row('#stop', 'answering', 'live', 0),
    row('#send', 'always', 'live', 0),
    row('div[', 'always', 'guess', 0, 'bad selector'),
  ],
});

const TURN: RelayTurn = {
  id: 't1',
  sessionId: 's1',
  agentId: 'tolvar',
  startedAt: new Date(2026, 0, 2, 9, 5, 7).getTime(),
  endedAt: new Date(2026, 0, 2, 9, 5, 7).getTime() + 75_500,
  promptChars: 42,
  outcome: 'answered',
  steps: [
    {
      id: 'a',
      label: 'Check Copilot is signed in',
      verdict: 'ok',
      startedAt: 0,
      ms: 320,
      detail: [],
    },
    {
      id: 'b',
      label: 'Wait for the upload to finish',
      verdict: 'warn',
      startedAt: 0,
      ms: 4250,
      detail: ['assumed-quiet'],
    },
    {
      id: 'c',
      label: 'Wait for Copilot to answer',
      verdict: 'running',
      startedAt: 0,
      ms: null,
      detail: [],
    },
  ],
};

beforeEach(() => {
  resetStores();
  useRelayTurnsStore.getState().clear();
});

describe('the diagnostics readings', () => {
  it('reads the bridge answer, keeping only origin and path of the page', () => {
    const r = readDiagnostics(BRIDGE_ANSWER);
    expect(r).toMatchObject({
      bridge: true,
      page: 'http://127.0.0.1:4000/chat',
      accept: ['.txt', '.md'],
      composerChars: 0,
      uploads: { chips: 1, uploadsSeen: 3, netWrapped: true },
    });
    expect(r.selectors.map(selectorVerdict)).toEqual([
      'found',
      'not on the page now',
      'NOT FOUND',
      'will not parse',
    ]);
  });

  it.each([
    [{ matches: 2, usable: 0, when: 'always', read: 'live' }, 'present but not visible'],
    [{ matches: 2, usable: 0, when: 'always', read: 'guess' }, 'not on the page now'],
    [{ matches: 0, usable: 0, when: 'fallback', read: 'live' }, 'not on the page now'],
  ])('verdict %#', (fields, verdict) => {
    const s = { selector: 'x', use: '', note: '', error: null, ...fields } as SelectorReading;
    expect(selectorVerdict(s)).toBe(verdict);
  });

  it('lays out the copied report, the relay report after it', () => {
    const r = readDiagnostics(BRIDGE_ANSWER);
    const report = diagnosticsReport(r, {
      runAt: Date.UTC(2026, 0, 2, 8, 0, 0),
      paneOpen: true,
      turns: [],
    });
    expect(report.split('\n')).toEqual([
      'Quorvane — Copilot pane diagnostics',
      'run at            2026-01-02T08:00:00.000Z',
      'pane              open',
      'bridge            loaded',
      'page              http://127.0.0.1:4000/chat',
      '',
      'probe()           ready',
      'ready()           ready',
      'settled()         settled',
      'model()           Auto',
      'answeredWith()    GPT-5',
      'response()        ok (120 characters, body not read)',
      'composer          0 characters (text not read)',
      'answers on page   2 (one Copy Response control each)',
      'accept            .txt, .md',
      'attachments       input 1, chips 1 [[data-testid*="attachment" i]], progress 0',
      'notices           1 up — Copilot is showing a banner; an upload will not proceed under one',
      'network           instrumented: 0 in flight, 0 of them uploads, seen 3 uploads since load, 0 failed',
      '',
      'Selector health — "live" was read off a real capture, "guess" is a fallback.',
      '"when" is when the page is expected to have one; only always/live at zero is a fault.',
      'match usable read  when         verdict                 selector',
      '1     1      live  always       found                   #composer',
      '0     0      live  answering    not on the page now     #stop',
      '0     0      live  always       NOT FOUND               #send',
      '0     0      guess always       will not parse          div[   [bad selector]',
      '2 selectors need looking at: #send, div[',
      '',
      'No relay turns recorded in this session.',
    ]);
    const bare = diagnosticsReport(readDiagnostics('{"bridge":false}'), {
      runAt: 0,
      paneOpen: false,
      turns: [],
    });
    expect(bare).toContain('bridge            NOT LOADED');
    expect(bare).toContain('attachments       the bridge did not report — see `bridge` above');
    expect(bare).toContain('Nothing is missing that should be there.');
  });

  it('lists the model picker one entry a line, and shows any other answer as it came', () => {
    const options = JSON.stringify([
      { label: 'Auto', hint: 'Decides for you', kind: 'effort', checked: true },
      { label: 'GPT-5', hint: '', kind: 'effort', checked: false },
      { label: 'More models', hint: '', kind: 'submenu', checked: false },
    ]);
    expect(modelOptionLines(options).split('\n')).toEqual([
      '● Auto — Decides for you',
      '○ GPT-5',
      '○ More models ›',
    ]);
    expect(modelOptionLines('[]')).toBe('The picker opened with no entries.');
    expect(modelOptionLines('no-bridge')).toBe('no-bridge');
  });

  it('lays out the relay report with marks, padded labels and durations', () => {
    expect(relayReport([TURN]).split('\n')).toEqual([
      'Relay turns — newest first. States, counts, durations and paths only.',
      '── 09:05:07 tolvar · 42 characters in · answered · 1m 16s',
      '   ok Check Copilot is signed in         320ms',
      '   !! Wait for the upload to finish      4.3s',
      '         assumed-quiet',
      '   .. Wait for Copilot to answer         …',
    ]);
    expect([999, 1000, 59_949, 60_000, 125_000].map(duration)).toEqual([
      '999ms',
      '1.0s',
      '59.9s',
      '1m 0s',
      '2m 5s',
    ]);
  });
});

describe('the diagnostics view', () => {
  it('runs the checks, shows the selector health and logs what needs looking at', async () => {
    installFakeBridge({
      copilot_diagnostics: () => BRIDGE_ANSWER,
    });
    useCopilotStore.setState({ native: true });
    act(() => useRelayTurnsStore.getState().record(TURN));
    render(<CopilotDiagnosticsView />);
    expect(screen.getByText(/Nothing has been checked yet\./)).toBeTruthy();
    expect(screen.getByText('not run yet')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Run checks' }));
    expect(await screen.findByRole('button', { name: 'Run again' })).toBeTruthy();
    expect(screen.getByText('Selector health — 2 to look at')).toBeTruthy();
    expect(screen.getByText('NOT FOUND')).toBeTruthy();
    expect(screen.getByText('Relay turns — 1 recorded')).toBeTruthy();
    expect(useDevLogStore.getState().entries.map((e) => e.message)).toContain(
      'diagnostics: 2 selector(s) need looking at — #send, div[',
    );
  });

  it('says why the checks could not run, and offers to open a closed pane', async () => {
    installFakeBridge({
      copilot_diagnostics: () => {
        throw 'the Copilot pane is not open';
      },
    });
    render(<CopilotDiagnosticsView />);
    expect(screen.getByText('pane closed')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Run checks' }));
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe(
        'The checks could not run: the Copilot pane is not open — the pane has to be open for anything to be asked of it.',
      ),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Open the pane' }));
    expect(useCopilotStore.getState().open).toBe(true);
  });
});
