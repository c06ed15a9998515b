import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { installFakeBridge } from '../test/fakeBridge';
import { ProjectContextCard, resetProjectContextForTests } from './ProjectContextCard';
import { ignoreState, projectDraft, surveyFrom, withIgnoreLine } from './qzvFolder';
import { composeBrief, parseBrief, productText } from './workspaceNote';

const none = {
  project: false,
  tolvar: false,
  legacyBrief: false,
  legacyGathered: false,
  legacyScratch: false,
};
const src = [{ name: 'src', isDir: true }];

describe('the context folder', () => {
  it.each([
    [null, 'no-gitignore'],
    ['node_modules\n.qzv/\n', 'whole-folder-ignored'],
    ['# x\n/.qzv/*/local\n', 'covered'],
    ['dist\n', 'missing-line'],
  ])('%j is %s', (text, state) => {
    expect(ignoreState(text)).toBe(state);
  });

  it('adds the ignore block', () => {
    expect(withIgnoreLine('dist  \n')).toMatch(
      /^dist\n\n\n# Quorvane project context\..*\n\.qzv\/\*\/local\/\n$/s,
    );
    expect(withIgnoreLine(null).startsWith('# Quorvane')).toBe(true);
  });

  it('offers set-up only where it is needed', () => {
    expect(surveyFrom(none, false, null, src, false).needed).toBe(true);
    expect(surveyFrom(none, false, null, [{ name: '.git', isDir: true }], false)).toMatchObject({
      empty: true,
      needed: false,
    });
    expect(surveyFrom({ ...none, project: true }, true, '.qzv/*/local/\n', src, false).needed).toBe(
      false,
    );
    const legacy = surveyFrom(
      { ...none, legacyBrief: true, legacyGathered: true },
      false,
      null,
      src,
      false,
    );
    expect(legacy.migrations.map((m) => m.to)).toEqual([
      '.qzv/project.md',
      '.qzv/quorvane/local/gathered',
    ]);
  });

  it('drafts project.md from the README opening', () => {
    const draft = projectDraft(
      'shop',
      [...src, { name: 'node_modules', isDir: true }, { name: 'api', isDir: true }],
      {
        claudeMd: null,
        readme: '# Shop\n\nA small shop.\n\n## Build\nmake',
        manifests: ['package.json'],
      },
    );
    expect(draft).toContain('# shop\n\nA small shop.\n\n## Layout\n- `api/`\n- `src/`');
    expect(draft).toContain('## Where this draft came from\n`README.md`, `package.json`');
  });
});

describe('the workspace brief', () => {
  it('prefers the folder brief and warns of a newer, different root brief', () => {
    const b = composeBrief({
      project: { text: 'Project.', mtimeMs: 1000 },
      tolvar: { text: 'Guide.', mtimeMs: 1000 },
      legacy: { text: 'Old.', mtimeMs: 5000 },
      learnings: null,
    });
    expect(b.raw).toBe('Project.\n\nGuide.');
    expect(b.ignored).toEqual(['TOLVAR.md']);
    expect(b.stale).toBe(
      'TOLVAR.md was edited after .qzv/project.md, and agents read .qzv/project.md',
    );
  });

  it('parses products from the products section', () => {
    const p = parseBrief(
      '# Ws\n\nWhat it is.\n\n## Products\n- **Velkboard** — the ticket board\n  with its own API\n- **velk** — lower case\n\n## Vocabulary\n',
    );
    expect(p.about).toBe('What it is.');
    expect(p.products).toEqual(['Velkboard']);
    expect(p.productText.Velkboard).toBe('- **Velkboard** — the ticket board with its own API');
    expect(productText('what is velkboard?', p)).toContain(
      "What this workspace's own brief says about Velkboard:",
    );
  });
});

describe('the Project context card', () => {
  beforeEach(() => resetProjectContextForTests());

  it('warns when the whole folder is ignored, and creates the files', async () => {
    const written: Record<string, string> = {};
    const fake = installFakeBridge({
      fs_stat: (a) =>
        (a.paths as string[]).map((path) => ({
          path,
          exists: path.endsWith('.gitignore') || path in written,
          isDir: false,
          size: 0,
          mtimeMs: 0,
        })),
      fs_read: (a) => (String(a.path).endsWith('.gitignore') ? '.qzv/\n' : ''),
      fs_write: (a) => {
        written[String(a.path)] = String(a.content);
        return null;
      },
      fs_mkdir: () => null,
      build_info: () => ({ version: '9.9' }),
    });
    useWorkspaceStore.setState({
      root: '/srv/ws',
      tree: {
        name: 'ws',
        path: '/srv/ws',
        is_dir: true,
        children: [{ name: 'src', path: '/srv/ws/src', is_dir: true }],
      },
    });
    render(<ProjectContextCard />);
    await screen.findByText(/This workspace has no project context/);
    expect(screen.getByText(/so only the derived half is ignored/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Create it' }));
    await waitFor(() => expect(screen.getByText(/is a draft\. Edit it/)).toBeTruthy());
    expect(Object.keys(written).sort()).toEqual([
      '/srv/ws/.gitignore',
      '/srv/ws/.qzv/README.md',
      '/srv/ws/.qzv/project.md',
      '/srv/ws/.qzv/quorvane/tolvar.md',
      '/srv/ws/.qzv/workspace.json',
    ]);
    expect(JSON.parse(written['/srv/ws/.qzv/workspace.json'])).toEqual({
      schema: 1,
      name: 'ws',
      tools: ['quorvane'],
      createdBy: 'quorvane 9.9',
    });
    expect(fake.names()).toContain('fs_mkdir');
  });
});
