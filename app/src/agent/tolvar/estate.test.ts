import { describe, expect, it } from 'vitest';
import type { WorkspaceTreeNode } from '../../ipc/commands';
import { installFakeBridge } from '../../test/fakeBridge';
import {
  carryDoc,
  carryGuidance,
  guidanceLinks,
  isGuidanceDoc,
  projectLine,
  readEstate,
} from './estate';

const ROOT = '/ws';

/** A workspace of files in memory, its explorer tree, and a bridge that reads it. */
function workspace(files: Record<string, string>) {
  const tree: WorkspaceTreeNode = { name: 'ws', path: ROOT, is_dir: true, children: [] };
  for (const rel of Object.keys(files)) {
    let node = tree;
    const names = rel.split('/');
    names.forEach((name, i) => {
      const isDir = i < names.length - 1;
      let child = node.children!.find((c) => c.name === name);
      if (!child) {
        child = {
          name,
          path: `${node.path}/${name}`,
          is_dir: isDir,
          ...(isDir ? { children: [] } : {}),
        };
        node.children!.push(child);
      }
      node = child;
    });
  }
  // The explorer lists folders first, then by lower-cased name.
  const sort = (n: WorkspaceTreeNode) => {
    n.children?.sort(
      (a, b) =>
        Number(b.is_dir) - Number(a.is_dir) ||
        a.name.toLowerCase().localeCompare(b.name.toLowerCase()),
    );
    n.children?.forEach(sort);
  };
  sort(tree);
  const rel = (path: string) => path.slice(ROOT.length + 1);
  const fake = installFakeBridge({
    fs_stat: (a) =>
      (a.paths as string[]).map((path) => {
        const exists = rel(path) in files;
        return {
          path,
          exists,
          isDir: false,
          size: exists ? files[rel(path)].length : 0,
          mtimeMs: 0,
        };
      }),
    fs_read: (a) => {
      const text = files[rel(String(a.path))];
      if (text === undefined) throw 'no such file';
      return text;
    },
  });
  return { tree, fake };
}

describe('guidance links', () => {
  it.each([
    ['[rules](docs/working-rules.md)', 'README.md', ['docs/working-rules.md']],
    ['see `conventions.md`', 'docs/README.md', ['docs/conventions.md']],
    ['read docs/coding_standards.md first', 'CLAUDE.md', ['docs/coding_standards.md']],
    ['[up](../docs/index.md#top)', 'docs/README.md', ['docs/index.md']],
    ['[notes](docs/notes.md) [deep](docs/a/rules.md)', 'README.md', []],
    ['[x](docs/secret-rules.md) `docs/api-token-policy.md`', 'README.md', []],
    ['[web](https://example.test/docs/rules.md)', 'README.md', []],
    ['the [map](docs/project-map.md) and docs/roadmap.md', 'README.md', ['docs/project-map.md']],
  ])('%s in %s links to %j', (text, from, expected) => {
    expect(guidanceLinks(text, from)).toEqual(expected);
  });

  it('takes only guidance names directly inside docs/', () => {
    expect(isGuidanceDoc('docs/Working Rules.md')).toBe(true);
    expect(isGuidanceDoc('docs/contributing.md')).toBe(true);
    expect(isGuidanceDoc('docs/sitemap.md')).toBe(false);
    expect(isGuidanceDoc('guides/rules.md')).toBe(false);
    expect(isGuidanceDoc('docs/.env-rules.md')).toBe(false);
  });
});

describe('carrying the guidance within its budgets', () => {
  it('cuts a long document at its last blank line and lists the headings left out', () => {
    const body = `# Rules\n\n${'a'.repeat(7000)}\n\n${'b'.repeat(4000)}\n\n## Releases\n${'c'.repeat(3000)}\n\`\`\`\n# not a heading\n\`\`\`\n### Hotfixes\n`;
    const doc = carryDoc('docs/rules.md', body, 12000);
    const cut = body.indexOf('\n\n## Releases');
    expect(doc.carried).toBe(cut);
    const lines = doc.text.split('\n');
    expect(lines[0]).toBe(`=== docs/rules.md (14,063 chars; 11,011 carried) ===`);
    expect(doc.text).toContain(
      `[docs/rules.md continues: 3,052 more characters not carried — read_file it before relying on a section below. Its remaining headings:]\n## Releases\n### Hotfixes`,
    );
    expect(doc.text).not.toContain('# not a heading');
  });

  it('cuts at the limit when the last blank line comes before half of it', () => {
    const doc = carryDoc('README.md', `intro\n\n${'x'.repeat(20000)}`, 12000);
    expect(doc.carried).toBe(12000);
    expect(doc.text).toContain(
      'more characters not carried — read_file it before relying on a section below.]',
    );
  });

  it('orders root files, rules, readmes and the rest, within 36,000 characters in all', () => {
    const big = 'y'.repeat(15000);
    const carried = carryGuidance([
      { path: 'docs/README.md', text: big },
      { path: 'docs/glossary-map.md', text: big },
      { path: 'README.md', text: big },
      { path: 'docs/release-policy.md', text: big },
    ]);
    expect(carried.map((d) => [d.path, d.carried])).toEqual([
      ['README.md', 12000],
      ['docs/release-policy.md', 12000],
      ['docs/README.md', 12000],
      ['docs/glossary-map.md', 0],
    ]);
  });
});

describe('a project line', () => {
  it.each([
    [
      '# Billing\n\n[![ci](b.svg)](ci)\n\nCharges **customers** for `plans`.\n',
      'Billing — Charges customers for plans.',
    ],
    [
      '<!-- hidden -->\n---\n| a | b |\n\n## Web app\nThe _public_ site.',
      'Web app — The public site.',
    ],
    ['Just text, no heading.', 'Just text, no heading.'],
    [`# T\n\n${'w'.repeat(200)}`, `T — ${'w'.repeat(135)}…`],
  ])('%j reads %j', (readme, line) => {
    expect(projectLine(readme)).toBe(line);
  });
});

describe('reading the estate', () => {
  it('follows links in up to three rounds with one fs_stat, and lists the projects', async () => {
    const { tree, fake } = workspace({
      'README.md': '# Estate\nSee [the rules](docs/working-rules.md).',
      'docs/working-rules.md': '# Working rules\n## Releases\nUse `conventions.md` too.',
      'docs/conventions.md': 'Tabs. Also docs/index.md.',
      'docs/index.md': 'fourth round: not read',
      'docs/secret-policy.md': 'never read',
      'apps/web/package.json': '{}',
      'apps/web/README.md': '# Web\nThe storefront.',
      'apps/api/go.mod': 'module api',
      'billing/Cargo.toml': '',
      'billing/README.md': '# Billing\nInvoices.',
      'docs/extra/rules.md': 'nested: not a guidance document',
      'node_modules/x/package.json': '{}',
      'scratch/notes.txt': '',
    });
    const estate = await readEstate(ROOT, tree);
    expect(fake.names().filter((n) => n === 'fs_stat')).toHaveLength(1);
    const read = fake.calls.filter((c) => c.cmd === 'fs_read').map((c) => c.args.path);
    expect(read).not.toContain('/ws/docs/index.md');
    expect(estate.text).toContain('=== README.md (');
    expect(estate.text).toContain('=== docs/working-rules.md (');
    expect(estate.text).toContain(
      '=== docs/conventions.md (25 chars, whole) ===\nTabs. Also docs/index.md.',
    );
    expect(estate.text).not.toContain('secret');
    expect(estate.text).toContain(
      'EXISTING PROJECTS in this workspace (folder — the first line of its README). Check these before proposing anything new; read_file a README to see what it covers:\n- apps/api\n- apps/web — Web — The storefront.\n- billing — Billing — Invoices.',
    );
    expect(estate.text).not.toContain('scratch');
    expect(estate.note).toBe(
      'estate guidance read: README.md (48 chars), docs/working-rules.md (53 chars), docs/conventions.md (25 chars); 3 existing projects listed',
    );
  });

  it('tries docs/README.md when the root guidance links to nothing', async () => {
    const { tree } = workspace({
      'CLAUDE.md': 'Be brief.',
      'docs/README.md': 'Start at [rules](rules.md).',
      'docs/rules.md': 'No force pushes.',
    });
    const estate = await readEstate(ROOT, tree);
    expect(estate.note).toBe(
      'estate guidance read: CLAUDE.md (9 chars), docs/rules.md (16 chars), docs/README.md (27 chars); 0 existing projects listed',
    );
  });

  it('says when there is nothing to read', async () => {
    const { tree } = workspace({ 'notes.txt': 'x' });
    expect(await readEstate(ROOT, tree)).toEqual({
      text: '',
      note: 'no workspace guidance found (no CLAUDE.md, AGENTS.md, README.md or docs/ rules) and no projects',
    });
  });
});
