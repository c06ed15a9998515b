// The source-control overlay: changed and staged files with their actions, the diff of the
// selected file, the commit box and the recent commits.

import { useEffect, useState } from 'react';
import { baseName, parentPath } from '../paths';
import { DialogFrame } from '../workbench/DialogFrame';
import { changedFiles, statusBadge, useScmStore, type ScmFile } from './scmStore';
import './vcs.css';

function Badge({ status }: { status: string | null }) {
  const badge = statusBadge(status);
  return <span className={`scm-badge ${badge.className}`}>{badge.letter}</span>;
}

function FileRow({ file, staged }: { file: ScmFile; staged: boolean }) {
  const scm = useScmStore();
  const [confirming, setConfirming] = useState(false);
  const selected = scm.selectedFile === file.path && scm.selectedStaged === staged;
  const folder = parentPath(file.path);
  return (
    <li
      className={`scm-file${selected ? ' scm-file--selected' : ''}`}
      data-path={file.path}
      onClick={() => void scm.selectFile(file.path, staged)}
    >
      <Badge status={staged ? file.stagedStatus : file.unstagedStatus} />
      <span className="scm-file-name" title={file.path}>
        {baseName(file.path)}
      </span>
      {folder && <span className="scm-file-folder">{folder}</span>}
      <span className="scm-file-actions" onClick={(e) => e.stopPropagation()}>
        {staged ? (
          <button title="Unstage changes" onClick={() => void scm.unstageFile(file.path)}>
            −
          </button>
        ) : confirming ? (
          <>
            <button
              title="Confirm discard"
              onClick={() => {
                setConfirming(false);
                void scm.discardFile(file.path);
              }}
            >
              ✓
            </button>
            <button title="Cancel" onClick={() => setConfirming(false)}>
              ✕
            </button>
          </>
        ) : (
          <>
            <button title="Stage changes" onClick={() => void scm.stageFile(file.path)}>
              +
            </button>
            <button title="Discard changes" onClick={() => setConfirming(true)}>
              ↺
            </button>
          </>
        )}
      </span>
    </li>
  );
}

function Section({
  title,
  files,
  staged,
  empty,
  action,
  onAction,
}: {
  title: string;
  files: ScmFile[];
  staged: boolean;
  empty: string;
  action: string;
  onAction(): void;
}) {
  return (
    <section className="scm-section">
      <div className="scm-section-header">
        <span>
          {title}
          {files.length > 0 ? ` (${files.length})` : ''}
        </span>
        <button onClick={onAction}>{action}</button>
      </div>
      {files.length === 0 ? (
        <div className="scm-empty">{empty}</div>
      ) : (
        <ul className="scm-files">
          {files.map((f) => (
            <FileRow key={f.path} file={f} staged={staged} />
          ))}
        </ul>
      )}
    </section>
  );
}

const LINE_MARK = { add: '+', delete: '−', context: ' ' } as const;

function DiffArea() {
  const { selectedFile, selectedStaged, diff } = useScmStore();
  if (selectedFile === null) return null;
  return (
    <section className="scm-diff">
      <div className="scm-diff-title">
        Diff: {baseName(selectedFile)} ({selectedStaged ? 'staged' : 'unstaged'})
      </div>
      {diff.length === 0 ? (
        <div className="scm-empty">No diff</div>
      ) : (
        diff.map((hunk, i) => (
          <div className="scm-hunk" key={i}>
            <div className="scm-hunk-header">{hunk.header}</div>
            {hunk.lines.map((line, j) => (
              <div className={`scm-line scm-line--${line.kind}`} key={j}>
                {LINE_MARK[line.kind] ?? ' '}
                {line.content}
              </div>
            ))}
          </div>
        ))
      )}
    </section>
  );
}

function CommitBox({ stagedCount }: { stagedCount: number }) {
  const { commitMessage, committing, branch } = useScmStore();
  const scm = useScmStore.getState();
  const disabled = committing || commitMessage.trim() === '' || stagedCount === 0;
  return (
    <section className="scm-commit">
      <textarea
        placeholder="Commit message…"
        rows={3}
        value={commitMessage}
        disabled={committing}
        onChange={(e) => scm.setCommitMessage(e.target.value)}
      />
      <button className="scm-commit-button" disabled={disabled} onClick={() => void scm.commit()}>
        {committing ? 'Committing…' : `Commit to ${branch?.name ?? 'HEAD'}`}
      </button>
    </section>
  );
}

function RecentCommits() {
  const log = useScmStore((s) => s.log);
  const [open, setOpen] = useState(false);
  return (
    <section className="scm-log">
      <button className="scm-log-toggle" onClick={() => setOpen(!open)}>
        {open ? '▾' : '▸'} Recent Commits ({log.length})
      </button>
      {open && (
        <ul>
          {log.map((c) => (
            <li key={c.hash}>
              <span className="scm-hash">{c.shortHash}</span> {c.message}{' '}
              <span className="scm-author">{c.author}</span>
              {c.historyStop && <div className="scm-history-stop">{c.historyStop}</div>}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export default function SourceControlView() {
  const { files, branch, offReason, error, loading } = useScmStore();
  const scm = useScmStore.getState();
  const { unstaged, staged } = changedFiles(files);

  useEffect(() => {
    void useScmStore.getState().refresh();
  }, []);

  return (
    <DialogFrame className="scm-overlay" label="Source Control" onClose={() => scm.closePanel()}>
      <div className="overlay-header">
        <h2>Source Control</h2>
        <button className="menu-icon" title="Refresh" onClick={() => void scm.refresh()}>
          ⟳
        </button>
        <button className="menu-icon" title="Close" onClick={() => scm.closePanel()}>
          ×
        </button>
      </div>
      <div className="scm-branch">
        {branch ? (
          <>
            ⎇ {branch.name}
            {branch.ahead > 0 && ` ↑${branch.ahead}`}
            {branch.behind > 0 && ` ↓${branch.behind}`}
          </>
        ) : (
          (offReason ?? 'Not a git repository')
        )}
      </div>
      {error && <div className="scm-error">{error}</div>}
      {loading && <div className="scm-loading">Refreshing…</div>}
      <div className="scm-body">
        <Section
          title="Changes"
          files={unstaged}
          staged={false}
          empty="No changes"
          action="Stage All"
          onAction={() => void scm.stageAll()}
        />
        <Section
          title="Staged"
          files={staged}
          staged
          empty="Nothing staged"
          action="Unstage All"
          onAction={() => void scm.unstageAll()}
        />
        <DiffArea />
        <CommitBox stagedCount={staged.length} />
        <RecentCommits />
      </div>
    </DialogFrame>
  );
}
