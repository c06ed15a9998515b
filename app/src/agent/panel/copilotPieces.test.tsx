import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import type { MirrorStatus } from '../../mirror/mirrorStore';
import { useMirrorStore } from '../../mirror/mirrorStore';
import { useCopilotStore } from '../../stores/copilotStore';
import { useWorkspaceStore } from '../../stores/workspaceStore';
import { resetStores } from '../../test/stores';
import { flush, installFakeBridge } from '../../test/fakeBridge';
import { makeConversation } from '../conversation';
import { useConversationStore } from '../conversationStore';
import { useAgentLayoutStore } from '../layoutStore';
import type { Conversation } from '../types';
import AgentPanel from './AgentPanel';
import { AUTO_IDLE_TITLE, autoChip } from './autoChip';
import { learningKey, learningOff, oneDriveLine } from './oneDrive';

const ROOT = '/srv/Proj';

function status(fields: Partial<MirrorStatus>, culvex: Partial<MirrorStatus['culvex']> = {}) {
  return {
    root: ROOT,
    enabled: false,
    dest: '/srv/OneDrive/Scrivlet/proj',
    slug: 'proj',
    consentedAt: 0,
    last: null,
    syncRoot: null,
    syncMissing: false,
    destExists: false,
    culvex: {
      installed: false,
      running: false,
      signedIn: false,
      email: '',
      driveType: '',
      ...culvex,
    },
    viaCulvex: false,
    ...fields,
  } as MirrorStatus;
}

// The kickoff and the stage load the first time they show; the first of them in a run also waits for
// its modules to be transformed.
const FIRST_SHOW = { timeout: 5000 };

function conversation(fields: Partial<Conversation>): Conversation {
  const base = makeConversation({
    agentId: 'tolvar',
    model: '',
    effort: '',
    reliance: 2,
    guardrails: {},
    autoApproveEdits: false,
    autoApproveCommands: false,
  });
  return { ...base, status: 'idle', title: 'Routing', ...fields };
}

beforeEach(() => {
  resetStores();
  window.localStorage.clear();
  useWorkspaceStore.setState({ root: ROOT });
});

describe('the OneDrive line', () => {
  const now = Date.UTC(2026, 0, 1);
  it.each([
    [
      status({ syncMissing: true }, { installed: true, running: true }),
      false,
      'Sign in to Microsoft 365 in Culvex, and the copy is offered here.',
      'Open Culvex…',
    ],
    [
      status({ syncMissing: true }, { installed: true }),
      false,
      'Culvex uploads it; open Culvex to start it.',
      'Open Culvex…',
    ],
    [
      status({ syncMissing: true }),
      false,
      'There is no OneDrive on this computer; Culvex uploads the copy for you.',
      'Get Culvex…',
    ],
    [status({}), false, 'not just what fits in a message', 'Put it in OneDrive…'],
    [status({ enabled: true }), true, 'has not been finding files there', 'Use the copy again'],
    [
      status({
        enabled: true,
        last: { finishedAt: now / 1000 - 300 } as MirrorStatus['last'],
      }),
      false,
      'OneDrive copy: refreshed 5 minutes ago. Copilot opens each file there',
      'Details…',
    ],
  ])('%#: reads the mirror state', (s, off, text, label) => {
    const line = oneDriveLine(s, { learningOff: off, refreshing: false, nowMs: now });
    expect(line.text).toContain(text);
    expect(line.label).toBe(label);
  });

  it('shows in the kickoff for Tolvar, opens the pane to probe it, and can use the copy again', async () => {
    window.localStorage.setItem(learningKey(ROOT), JSON.stringify({ off: true, misses: 2 }));
    expect(learningKey(ROOT)).toBe('qor.mirror.learn./srv/Proj');
    const bridge = installFakeBridge({
      agent_list: () => [{ id: 'tolvar', name: 'Tolvar', available: true }],
      copilot_signed_in: () => 'unknown',
    });
    useMirrorStore.setState({ root: ROOT, status: status({ enabled: true }) });
    useAgentLayoutStore.setState({ panelOpen: true });
    render(<AgentPanel />);
    fireEvent.click(await screen.findByRole('button', { name: 'Use the copy again' }, FIRST_SHOW));
    expect(learningOff(ROOT)).toBe(false);
    expect(await screen.findByText(/OneDrive copy: refreshing…/)).toBeTruthy();
    await waitFor(() => expect(bridge.names()).toContain('copilot_open'));
    expect(screen.getByText(/Copilot is still loading/)).toBeTruthy();
  });
});

describe('the Copilot page on the stage', () => {
  it('opens the pane, places it over the stage, steps aside for an overlay and hides again', async () => {
    let opened: (v: unknown) => void = () => {};
    const bridge = installFakeBridge({
      copilot_open: () => new Promise((done) => (opened = done)),
      // The page answers at once, so the store's wait for it ends with this test.
      copilot_signed_in: () => 'yes',
    });
    const c = conversation({});
    useConversationStore.setState({ agents: [], conversations: [c], activeId: c.id });
    useAgentLayoutStore.getState().setFocus(true);
    render(<AgentPanel />);
    fireEvent.click(screen.getByRole('button', { name: 'Show Copilot' }));
    expect(await screen.findByText('Opening Copilot…', {}, FIRST_SHOW)).toBeTruthy();
    await act(async () => {
      opened(null);
      await flush();
    });
    await waitFor(() => expect(bridge.names()).toContain('copilot_set_bounds'));
    expect(screen.queryByText('Opening Copilot…')).toBeNull();

    act(() => useCopilotStore.getState().setOverlay('conversation-list', true));
    expect(
      screen.getByText(
        'Copilot is out of the way while conversation list is open. It carries on answering.',
      ),
    ).toBeTruthy();
    const last = () =>
      bridge.calls.filter((x) => x.cmd === 'copilot_set_bounds').at(-1)!.args.bounds as {
        x: number;
      };
    await waitFor(() => expect(last().x).toBe(-20000));

    act(() => useCopilotStore.getState().setOverlay('conversation-list', false));
    fireEvent.click(screen.getByRole('button', { name: 'Hide Copilot' }));
    expect(screen.queryByText(/Copilot is out of the way/)).toBeNull();
    expect(useCopilotStore.getState().owner).toBe('workbench');
    useAgentLayoutStore.getState().setFocus(false);
  });
});

describe('making the pane exist', () => {
  it('opens it on screen so its page loads, then parks it once the page answers', async () => {
    window.innerWidth = 1200;
    const bridge = installFakeBridge({ copilot_signed_in: () => 'no' });
    expect(useCopilotStore.getState()).toMatchObject({ native: false, opening: false });
    // The pane is parked before ensurePane answers; the sign-in checks around it do not matter.
    expect(await useCopilotStore.getState().ensurePane()).toBe(true);
    const placing = bridge.calls.filter(
      (c) => c.cmd === 'copilot_open' || c.cmd === 'copilot_set_bounds',
    );
    expect(placing).toMatchObject([
      { cmd: 'copilot_open', args: { bounds: { x: 740, width: 460 } } },
      { cmd: 'copilot_set_bounds', args: { bounds: { x: -20000, width: 460 } } },
    ]);
    expect(bridge.names()).toContain('copilot_signed_in');
  });
});

describe('the kickoff and the header of Tolvar conversations', () => {
  it('lists the ongoing conversations and selects one', async () => {
    installFakeBridge({ agent_list: () => [] });
    const c = conversation({ title: 'Earlier work' });
    useConversationStore.setState({ agents: [], conversations: [c], activeId: null });
    useAgentLayoutStore.setState({ panelOpen: true });
    render(<AgentPanel />);
    const ongoing = await screen.findByRole('group', { name: 'Ongoing' }, FIRST_SHOW);
    fireEvent.click(ongoing.querySelector('button')!);
    expect(useConversationStore.getState().activeId).toBe(c.id);
  });

  const opusLimit = {
    kind: 'opus' as const,
    stop: 1,
    until: 2_000,
    text: 'You have hit your opus limit',
    since: 0,
  };
  it.each([
    [{ reliance: 2 }, null, null],
    [{ reliance: 5 }, null, { name: 'Balanced', title: AUTO_IDLE_TITLE }],
    [{ reliance: 5 }, opusLimit, { name: 'Reserve', title: 'You have hit your opus limit' }],
    [{ reliance: 5 }, { ...opusLimit, until: 1_000 }, { name: 'Balanced' }],
    [{ reliance: 5 }, { ...opusLimit, stop: 9 }, { name: 'Balanced' }],
    [{ reliance: 5, agentId: 'copilot' }, opusLimit, null],
  ])('Auto chip %#', (fields, engagement, want) => {
    const chip = autoChip(conversation(fields as Partial<Conversation>), engagement, 1_000);
    if (want === null) expect(chip).toBeNull();
    else expect(chip).toMatchObject(want);
  });
});
