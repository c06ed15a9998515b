import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { useWorkspaceStore } from '../../stores/workspaceStore';
import { installFakeBridge } from '../../test/fakeBridge';
import { resetStores } from '../../test/stores';
import { makeConversation } from '../conversation';
import { useConversationStore } from '../conversationStore';
import { ArtifactCard } from './ArtifactCard';
import { artifactFileName, artifactSize, suggestArtifactPath } from './artifactPath';

const statOf = (present: string[]) => async (rels: string[]) =>
  rels.map((r) => ({
    exists: present.some((p) => p === r || p.startsWith(`${r}/`)),
    isDir: present.some((p) => p.startsWith(`${r}/`)),
  }));

describe('where a produced file is offered to go', () => {
  it.each([
    [{ name: 'chart', mime: 'image/png' }, ['public/x', 'docs/x'], 'public/chart.png'],
    [{ name: 'Q3 report.pdf', mime: 'application/pdf' }, [], 'artifacts/Q3-report.pdf'],
    [{ name: 'rows', mime: '' }, ['data/rows', 'data/rows-2'], 'artifacts/rows'],
    [
      { name: 'rows.csv', mime: 'text/csv' },
      ['data/rows.csv', 'data/rows-2.csv'],
      'data/rows-3.csv',
    ],
    [{ name: 'a/b:c?', mime: 'application/zip' }, ['vendor/k'], 'vendor/a-b-c-.zip'],
    [{ mime: 'image/jpeg' }, [], 'artifacts/images/copilot-artifact.jpg'],
  ])('%j', async (artifact, present, want) => {
    expect(await suggestArtifactPath(artifact, statOf(present))).toBe(want);
  });

  it('stamps the time once -2 to -99 are taken, and writes sizes', async () => {
    const taken = ['docs/n.md', ...Array.from({ length: 98 }, (_, i) => `docs/n-${i + 2}.md`)];
    expect(await suggestArtifactPath({ name: 'n.md' }, statOf(taken), 1234)).toBe('docs/n-1234.md');
    expect(artifactFileName('   ', '')).toBe('copilot-artifact');
    expect([undefined, 12, 2048, 3 * 1024 * 1024].map(artifactSize)).toEqual([
      'unknown size',
      '12 bytes',
      '2.0 KB',
      '3.0 MB',
    ]);
  });
});

describe('the artifact card', () => {
  beforeEach(() => {
    resetStores();
    useWorkspaceStore.setState({ root: '/srv/p' });
  });

  it('saves into the workspace at the suggested path and marks where it went', async () => {
    const bridge = installFakeBridge({
      fs_stat: ({ paths }) =>
        (paths as string[]).map((p) => ({ path: p, exists: p === '/srv/p/docs', isDir: true })),
    });
    const c = makeConversation({
      agentId: 'tolvar',
      model: '',
      effort: '',
      reliance: 2,
      guardrails: {},
      autoApproveEdits: false,
      autoApproveCommands: false,
    });
    const artifact = {
      id: 'a1',
      name: 'notes.txt',
      mime: 'text/plain',
      size: 5,
      source: 'download',
      path: '/cap/notes.txt',
      state: 'complete',
    };
    c.turns = [{ role: 'agent', at: 0, blocks: [{ kind: 'artifact', artifact }] } as never];
    useConversationStore.setState({ conversations: [c], activeId: c.id });
    render(<ArtifactCard conversationId={c.id} artifact={artifact} />);
    expect(
      screen.getByText(/captured from Copilot’s download · text\/plain · 5 bytes/),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Into workspace…' }));
    const field = (await screen.findByRole('textbox', {
      name: 'Where to save this file, relative to the workspace root',
    })) as HTMLInputElement;
    expect(field.value).toBe('docs/notes.txt');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() =>
      expect(bridge.calls.find((x) => x.cmd === 'copilot_artifact_save')?.args).toEqual({
        root: '/srv/p',
        rel: 'docs/notes.txt',
        from: '/cap/notes.txt',
      }),
    );
    const block = useConversationStore.getState().conversations[0].turns[0].blocks[0];
    expect(block).toMatchObject({ kind: 'artifact', savedTo: 'docs/notes.txt' });
  });
});
