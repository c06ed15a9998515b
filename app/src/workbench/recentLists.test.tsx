import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, flush } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useDeskStore } from '../desk/deskStore';
import { useEditorStore } from '../stores/editorStore';
import { useAgentActivityStore, useAgentLayoutStore } from '../stores/agentStore';
import { useSettingsStore } from '../settings/settingsStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { EditorArea } from './EditorArea';
import { ExplorerColumn } from './ExplorerColumn';

const NOTE = 'open in another window';
const win = (id: string, root: string | null) => ({
  id,
  pid: 1,
  openedAt: 0,
  root,
  name: id,
  conversations: 0,
  working: 0,
  waiting: 0,
  ready: true,
});

describe('recent folders another window holds', () => {
  beforeEach(() => {
    resetStores();
    installFakeBridge({
      projects_list: () => [
        { path: '/srv/held', name: 'held', last_opened: 0 },
        { path: '/srv/free', name: 'free', last_opened: 0 },
      ],
    });
    useDeskStore.setState({
      me: 'me',
      windows: [win('me', '/w'), win('other', '/srv/held/')],
    });
  });

  const row = (name: string) =>
    screen.getByText(name, { selector: '.recent-name' }).closest('li, .menu-recent') as HTMLElement;
  const classes = (el: HTMLElement) =>
    [...el.querySelectorAll('.recent-name, .recent-parent, .recent-age, .recent-held')].map(
      (s) => s.className,
    );

  it('the switcher notes it after the age and offers no new window for it', async () => {
    useWorkspaceStore.setState({ root: '/w' });
    render(<ExplorerColumn inert={false} />);
    fireEvent.click(screen.getByRole('button', { name: /^w/ }));
    await act(() => flush());
    expect(within(row('held')).getByText(NOTE)).toBeTruthy();
    expect(classes(row('held'))).toEqual([
      'recent-name',
      'recent-parent',
      'recent-age',
      'recent-held',
    ]);
    expect(within(row('held')).queryByTitle('Open in new window')).toBeNull();
    expect(within(row('free')).queryByText(NOTE)).toBeNull();
    expect(within(row('free')).getByTitle('Open in new window').textContent).toBe('⧉');

    // The other window lets go of the folder: the note goes and the button comes back.
    act(() => useDeskStore.setState({ windows: [win('me', '/w'), win('other', null)] }));
    expect(within(row('held')).queryByText(NOTE)).toBeNull();
    expect(within(row('held')).getByTitle('Open in new window')).toBeTruthy();
  });

  it('the welcome screen notes it before the age', async () => {
    render(<EditorArea inert={false} />);
    await act(() => flush());
    expect(classes(row('held'))).toEqual([
      'recent-name',
      'recent-parent',
      'recent-held',
      'recent-age',
    ]);
    expect(within(row('free')).queryByText(NOTE)).toBeNull();
  });
});

describe('an empty split pane', () => {
  beforeEach(() => {
    resetStores();
    installFakeBridge({});
    useWorkspaceStore.setState({ root: '/w' });
    useEditorStore.setState({ split: true });
  });

  it('a right click offers "Close Pane" and closes nothing until it is chosen', () => {
    render(<EditorArea inert={false} />);
    const [placeholder] = screen.getAllByText('No tabs in this pane');
    fireEvent.contextMenu(placeholder);
    expect(useEditorStore.getState().split).toBe(true);
    const item = screen.getByRole('menuitem', { name: 'Close Pane' });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('menuitem', { name: 'Close Pane' })).toBeNull();
    expect(useEditorStore.getState().split).toBe(true);

    fireEvent.contextMenu(placeholder);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Close Pane' }));
    expect(item.isConnected).toBe(false);
    expect(useEditorStore.getState().split).toBe(false);
  });
});

describe('the first pane with the agent first', () => {
  beforeEach(() => {
    resetStores();
    installFakeBridge({});
    useWorkspaceStore.setState({ root: '/w/proj' });
    useSettingsStore.setState((s) => ({ settings: { ...s.settings, agentFirst: true } }));
  });

  it.each([
    ['the panel is closed', false, false, true],
    ['the panel shows a conversation', true, true, true],
    ['the panel shows its own kickoff', true, false, false],
  ])(
    'offers the kickoff card unless the panel shows its own (%s)',
    async (_, panelOpen, conversationShown, kickoff) => {
      useAgentLayoutStore.setState({ panelOpen });
      useAgentActivityStore.setState({ conversationShown });
      render(<EditorArea inert={false} />);
      await act(() => flush());
      // The kickoff card loads in its own chunk; the pane that leaves the form to the panel says so.
      expect(screen.queryByText(/^Start a conversation in the agent panel/) === null).toBe(kickoff);
      expect(screen.queryByText('proj') === null).toBe(kickoff);
    },
  );
});
