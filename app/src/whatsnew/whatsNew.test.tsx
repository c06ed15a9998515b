import { afterEach, describe, expect, it } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import { flush, installFakeBridge } from '../test/fakeBridge';
import { SEEN_VERSION_KEY, showNotesAfterUpdate, useWhatsNewStore } from './whatsNewStore';
import { WhatsNew } from './WhatsNew';
import { useAboutStore, versionBlock } from '../about/aboutStore';

afterEach(() => {
  localStorage.clear();
  useWhatsNewStore.setState({ notes: null, loading: false, toast: null, open: false, error: null });
  useAboutStore.setState({ info: null, loading: false, error: null });
});

describe('release notes', () => {
  it('shows the toast once after an update, never on a first run', async () => {
    const fake = installFakeBridge({
      build_info: () => ({ version: '1.49.0' }),
      whats_new: () => ({ version: '1.49.0', notes: '# Better' }),
    });
    await showNotesAfterUpdate();
    expect(useWhatsNewStore.getState().toast).toBeNull();
    expect(fake.names()).not.toContain('whats_new');
    localStorage.setItem(SEEN_VERSION_KEY, '1.48.0');
    await showNotesAfterUpdate();
    expect(useWhatsNewStore.getState().toast).toBe('1.49.0');
    expect(fake.calls.find((c) => c.cmd === 'whats_new')!.args).toEqual({ fetchRemote: true });
    useWhatsNewStore.setState({ toast: null });
    await showNotesAfterUpdate();
    expect(useWhatsNewStore.getState().toast).toBeNull();
  });

  it('opens the dialog with the notes, or says why there are none', async () => {
    installFakeBridge({ whats_new: () => ({ version: '1.49.0', notes: '**bold** <b>raw</b>' }) });
    render(<WhatsNew />);
    await useWhatsNewStore.getState().openDialog();
    await flush();
    expect(await screen.findByText("What's new in 1.49.0")).toBeTruthy();
    await waitFor(() => expect(document.querySelector('.md strong')?.textContent).toBe('bold'));
    expect(document.querySelector('.md b')).toBeNull();

    useWhatsNewStore.setState({ notes: null, open: false });
    installFakeBridge({ whats_new: () => ({ version: '1.49.0', notes: '  ' }) });
    await useWhatsNewStore.getState().openDialog();
    expect(useWhatsNewStore.getState().error).toBe('No release notes are stored for this build.');
    useWhatsNewStore.setState({ notes: null, open: false, error: null });
    installFakeBridge({
      whats_new: () => {
        throw 'network error: down';
      },
    });
    await useWhatsNewStore.getState().openDialog();
    expect(useWhatsNewStore.getState().error).toBe(
      'Could not fetch the release notes: network error: down',
    );
  });

  it('names the running build in the title until the notes arrive', async () => {
    let answer: (notes: unknown) => void = () => {};
    installFakeBridge({
      build_info: () => ({ version: '1.48.0' }),
      whats_new: () => new Promise((resolve) => (answer = resolve)),
    });
    render(<WhatsNew />);
    const opened = useWhatsNewStore.getState().openDialog();
    expect(await screen.findByText("What's new in 1.48.0")).toBeTruthy();
    expect(screen.getByText('Fetching the release notes…')).toBeTruthy();
    answer({ version: '1.49.0', notes: 'Faster.' });
    await opened;
    expect(await screen.findByText("What's new in 1.49.0")).toBeTruthy();
  });

  it('copies the About version block', () => {
    expect(
      versionBlock({
        name: 'Quorvane',
        version: '1.48.0',
        gitSha: 'abc',
        target: 't',
        profile: 'debug',
        webkitgtk: '2.48',
      }),
    ).toBe('Quorvane 1.48.0\nCommit: abc\nTarget: t\nBuild:  debug\nWebKitGTK 2.48');
  });
});
