// The "Project context" card at the top of a conversation: offered when the open folder has no
// .qzv/ brief, or its derived half is not kept out of git, and showing what the set-up wrote.

import { useEffect, useState } from 'react';
import { errorText } from '../ipc/bridge';
import { app } from '../ipc/commands';
import { logEvent } from '../ipc/devlog';
import { useWorkspaceStore } from '../stores/workspaceStore';
import {
  IGNORE_LINE,
  LOCAL_DIR,
  PROJECT_MD,
  QZV,
  setUp,
  survey,
  TOLVAR_MD,
  type RootEntry,
  type SetupResult,
  type Survey,
} from './qzvFolder';

// Checked once per folder for the page's life; "Not now" hides the card until the folder changes.
const surveyed = new Map<string, Promise<Survey | null>>();
const hidden = new Set<string>();

export function resetProjectContextForTests(): void {
  surveyed.clear();
  hidden.clear();
}

function rootEntries(): { root: string | null; entries: RootEntry[]; truncated: boolean } {
  const { root, tree } = useWorkspaceStore.getState();
  const entries = (tree?.children ?? []).map((n) => ({ name: n.name, isDir: n.is_dir }));
  return { root, entries, truncated: tree?.truncated === true };
}

function surveyOnce(
  root: string,
  entries: RootEntry[],
  truncated: boolean,
): Promise<Survey | null> {
  let p = surveyed.get(root);
  if (!p) {
    p = survey(root, entries, truncated).catch((error) => {
      logEvent('agent', 'warn', `could not survey the workspace for .qzv/: ${errorText(error)}`);
      return null;
    });
    surveyed.set(root, p);
  }
  return p;
}

function ignoreBoxText(s: Survey): string {
  if (s.ignore === 'no-gitignore') return `Create a .gitignore with ${IGNORE_LINE}`;
  if (s.ignore === 'whole-folder-ignored') {
    return `Add ${IGNORE_LINE} so only the derived half is ignored — you will need to remove the broader rule yourself`;
  }
  return `Add ${IGNORE_LINE} to .gitignore`;
}

export function ProjectContextCard() {
  const root = useWorkspaceStore((s) => s.root);
  const [found, setFound] = useState<Survey | null>(null);
  const [adopt, setAdopt] = useState(true);
  const [ignore, setIgnore] = useState(true);
  const [working, setWorking] = useState(false);
  const [result, setResult] = useState<SetupResult | null>(null);
  const [closed, setClosed] = useState(false);

  useEffect(() => {
    setFound(null);
    setResult(null);
    setClosed(false);
    if (!root) return;
    let live = true;
    const { entries, truncated } = rootEntries();
    void surveyOnce(root, entries, truncated).then((s) => live && setFound(s));
    return () => {
      live = false;
    };
  }, [root]);

  if (!root || closed || hidden.has(root)) return null;
  if (result) {
    return (
      <div className="project-context" role="region" aria-label="Project context">
        <strong>Project context</strong>
        {result.wrote.length === 0 && result.failed.length === 0 ? (
          <p>Nothing needed changing.</p>
        ) : (
          result.wrote.length > 0 && <p>Created {result.wrote.join(', ')}</p>
        )}
        {result.skipped.length > 0 && (
          <p>Left alone because they already existed: {result.skipped.join(', ')}</p>
        )}
        {result.failed.map((f) => (
          <p key={f.rel}>
            {f.rel} — {f.why}
          </p>
        ))}
        {result.wrote.includes(PROJECT_MD) && (
          <p>
            {PROJECT_MD} is a draft. Edit it — it is what every agent is told about this workspace,
            and nothing rewrites it after this.
          </p>
        )}
        <button type="button" onClick={() => setClosed(true)}>
          Dismiss
        </button>
      </div>
    );
  }
  if (!found || !found.needed) return null;
  const s = found;
  const legacy = s.has.legacyBrief;
  const sensitive = s.migrations.filter((m) => m.sensitive);
  const apply = async () => {
    setWorking(true);
    const { entries } = rootEntries();
    const version = (await app.buildInfo().catch(() => ({ version: '' }))).version;
    const done = await setUp(
      root,
      entries,
      {
        createFolder: !s.folder,
        addIgnoreLine: ignore && s.ignore !== 'covered',
        adoptLegacyBrief: adopt && legacy && !s.folder,
      },
      version,
    );
    surveyed.delete(root);
    const { truncated } = rootEntries();
    void surveyOnce(root, entries, truncated);
    setWorking(false);
    setResult(done);
  };
  return (
    <div className="project-context" role="region" aria-label="Project context">
      <strong>Project context</strong>
      {s.folder ? (
        <p>
          {QZV} exists, but{' '}
          {s.ignore === 'whole-folder-ignored'
            ? `all of ${QZV} is gitignored — so the brief you write will never reach the repository, and nothing would tell you.`
            : 'the derived half is not gitignored yet.'}
        </p>
      ) : (
        <>
          <p>
            This workspace has no project context, so every agent starts by guessing what it is. I
            can create {QZV} with a brief{legacy ? '' : ' to edit'}:
          </p>
          <ul>
            <li>{PROJECT_MD} — what this workspace is</li>
            <li>{TOLVAR_MD} — products, vocabulary, where data lives</li>
          </ul>
          <p>
            Both are committed on purpose: they are authored, and useful to whoever reads the repo.
            Anything derived goes in {LOCAL_DIR}, which is not.
          </p>
        </>
      )}
      {legacy && !s.folder && (
        <label>
          <input type="checkbox" checked={adopt} onChange={(e) => setAdopt(e.target.checked)} />
          Use the TOLVAR.md already at the root as the brief, instead of a generated draft. It is
          copied, not moved.
        </label>
      )}
      {s.ignore !== 'covered' && (
        <label>
          <input type="checkbox" checked={ignore} onChange={(e) => setIgnore(e.target.checked)} />
          {ignoreBoxText(s)}
        </label>
      )}
      {sensitive.length > 0 && (
        <p>
          {sensitive.map((m) => m.from).join(', ')} holds data fetched from live systems. It will be{' '}
          <strong>copied</strong>, never moved — deleting the original stays your decision.
        </p>
      )}
      <button type="button" disabled={working} onClick={() => void apply()}>
        {working ? 'Working…' : s.folder ? 'Add the ignore rule' : 'Create it'}
      </button>
      <button
        type="button"
        onClick={() => {
          hidden.add(root);
          setClosed(true);
        }}
      >
        Not now
      </button>
    </div>
  );
}
