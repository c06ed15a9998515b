// The mirror's three dialogs: consent with a preview of what would be copied, the status panel,
// and the pull dialog that brings changed files back from the mirror.

import { useEffect, useState, type ReactNode } from 'react';
import { useCopilotStore } from '../stores/copilotStore';
import { DialogFrame } from '../workbench/DialogFrame';
import { formatDuration, formatSize, relativeAge } from './format';
import {
  NOTABLE_SKIPS,
  SKIP_TEXT,
  useMirrorStore,
  type Skipped,
  type SyncRoot,
} from './mirrorStore';

const LISTED_FILES = 200;

function Frame({ title, children }: { title: string; children: ReactNode }) {
  const close = useMirrorStore((s) => s.close);
  return (
    <DialogFrame className="mirror-dialog" label={title} onClose={close}>
      {children}
    </DialogFrame>
  );
}

function ErrorLine() {
  const error = useMirrorStore((s) => s.error);
  return error ? (
    <p className="dialog-error" role="alert">
      {error}
    </p>
  ) : null;
}

function SkipLine({ skip }: { skip: Skipped }) {
  return (
    <li>
      <strong>{SKIP_TEXT[skip.reason]}</strong> <code>{skip.rel}</code>{' '}
      {skip.detail + (skip.line ? ` (line ${skip.line})` : '')}
    </li>
  );
}

function rootFlag(root: SyncRoot): string | null {
  if (root.confidence === 'personal')
    return 'personal account — a work Copilot does not index this';
  if (root.confidence === 'guessed') return 'no sync client confirmed this folder';
  return null;
}

function Consent() {
  const s = useMirrorStore();
  const [typed, setTyped] = useState(false);
  const noClient = s.status?.syncMissing && !s.status?.culvex.signedIn;
  return (
    <Frame title="Mirror this project to OneDrive">
      <h2>Mirror this project into OneDrive</h2>
      <p>
        This copies the project&apos;s source and documentation into the OneDrive folder below.
        Microsoft 365 Copilot, and anyone the folder is shared with, can then read them; the
        OneDrive client uploads them like any other file.{' '}
        <strong>Nothing that has synced can be un-sent.</strong>
      </p>
      <p className="muted">
        Word, PowerPoint and PDF documents go whole after their text is checked for credentials as
        far as it can be read; a PDF whose text is drawn through a custom font can hide one from
        that check.
      </p>
      <h3>Destination</h3>
      {noClient && (
        <p className="dialog-warning">
          No OneDrive folder was found and the Culvex helper is not signed in. A folder on disk can
          still be used, but nothing will upload it.{' '}
          <button className="secondary-button" onClick={() => void s.openCulvex()}>
            {s.status?.culvex.installed ? 'Open Culvex' : 'Get Culvex'}
          </button>
        </p>
      )}
      {!typed &&
        s.syncRoots.map((root) => (
          <label key={root.path} className="mirror-root">
            <input
              type="radio"
              name="mirror-root"
              checked={s.chosenDest.startsWith(root.path)}
              onChange={() => void s.chooseSyncRoot(root.path)}
            />
            {root.label} <code>{root.path}</code>
            {rootFlag(root) && <span className="muted"> {rootFlag(root)}</span>}
          </label>
        ))}
      <label>
        Mirror destination
        <input
          aria-label="Mirror destination"
          placeholder="Full path of the folder to mirror into"
          value={s.chosenDest}
          onChange={(e) => {
            setTyped(true);
            void s.setDest(e.target.value);
          }}
        />
      </label>
      {s.busy && <p>Working out what would be copied…</p>}
      <ErrorLine />
      {s.preview && (
        <div className="mirror-preview">
          <h3>What would be copied</h3>
          <p>
            {`${s.preview.mirrored.length} ${s.preview.mirrored.length === 1 ? 'file' : 'files'} · ${formatSize(s.preview.bytes)}`}
          </p>
          <ul className="mirror-files">
            {s.preview.mirrored.slice(0, LISTED_FILES).map((f) => (
              <li key={f.rel}>
                <code>{f.rel}</code> {formatSize(f.bytes)}
              </li>
            ))}
          </ul>
          {s.preview.mirrored.length > LISTED_FILES && (
            <p>{`…and ${s.preview.mirrored.length - LISTED_FILES} more.`}</p>
          )}
          {s.preview.truncated && (
            <p>
              This project is larger than the mirror&apos;s limit, so the copy would be incomplete.
            </p>
          )}
          <h3>What would be held back</h3>
          <ul>
            {s.preview.skipped
              .filter((k) => k.reason === 'secret' || k.reason === 'refused')
              .map((k) => (
                <SkipLine key={k.rel} skip={k} />
              ))}
          </ul>
        </div>
      )}
      <div className="dialog-buttons">
        <button className="secondary-button" onClick={s.close}>
          Cancel
        </button>
        <button
          className="primary-button"
          disabled={s.busy || !s.chosenDest}
          onClick={() => void s.confirmEnable()}
        >
          Copy these files to OneDrive
        </button>
      </div>
    </Frame>
  );
}

/** How Copilot turns use the copy: named there, or attached again after Copilot kept missing it. */
function CopilotFact() {
  const learning = useMirrorStore((s) => s.learning);
  const retry = useMirrorStore((s) => s.retryReferences);
  if (learning?.off) {
    return (
      <>
        Not reading from here: Copilot asked for files it should have found, so Tolvar attaches them
        again.{' '}
        <button className="secondary-button" onClick={retry}>
          Use the copy again
        </button>
      </>
    );
  }
  const upload = learning?.uploadLagS ?? 0;
  const hits = learning?.hits ?? 0;
  return (
    <>
      {
        "Opens the project's files here instead of getting them as uploads, each one once OneDrive has uploaded its current version; until then it is attached."
      }
      {upload > 0
        ? ` Copilot has missed new files, so a file waits ${formatDuration(upload)} after it changes.`
        : ''}
      {` Where OneDrive cannot be asked, a file waits ${formatDuration(learning?.lagS ?? 3600)} after it changes.`}
      {hits > 0 ? ` · ${hits} turn${hits === 1 ? '' : 's'} answered from it` : ''}
    </>
  );
}

function Panel() {
  const s = useMirrorStore();
  const [confirmOff, setConfirmOff] = useState(false);
  const status = s.status;
  const last = status?.last;
  const notable: Skipped[] = [];
  for (const k of [
    ...(s.lastRun?.skipped.filter((x) => NOTABLE_SKIPS.has(x.reason)) ?? []),
    ...(last?.notable ?? []),
  ]) {
    if (!notable.some((n) => n.rel === k.rel)) notable.push(k);
  }
  const finished = s.lastRun?.finishedAt ?? last?.finishedAt ?? 0;
  return (
    <Frame title="Conversation mirror">
      <h2>OneDrive copy for Copilot</h2>
      <p className="dialog-warning">
        This project is being copied into OneDrive, where Microsoft Copilot and anyone with access
        to that folder can read it.
      </p>
      <dl className="mirror-facts">
        <dt>Folder</dt>
        <dd>
          <code>{status?.dest}</code>
        </dd>
        <dt>Last refreshed</dt>
        <dd>
          {relativeAge(finished)}
          {finished ? ` (${new Date(finished * 1000).toLocaleString()})` : ''}
        </dd>
        <dt>In the mirror</dt>
        <dd>
          {`${last?.mirrored ?? 0} files · ${formatSize(last?.bytes ?? 0)}`}
          {s.lastRun
            ? ` · ${s.lastRun.mirrored.filter((m) => m.written).length} rewritten this pass`
            : ''}
        </dd>
        <dt>Copilot</dt>
        <dd>
          <CopilotFact />
        </dd>
        <dt>Sync</dt>
        <dd>
          {status?.viaCulvex ? (
            <>
              {`Uploaded by Culvex${status.culvex.email ? ` as ${status.culvex.email}` : ''}.`}
              {!status.culvex.running && ' Culvex is not running. '}
              {!status.culvex.running && (
                <button className="secondary-button" onClick={() => void s.openCulvex()}>
                  Open Culvex
                </button>
              )}
            </>
          ) : status?.syncMissing ? (
            'No OneDrive client was found. This is a folder on disk; nothing is uploading it.'
          ) : (
            (status?.syncRoot?.label ?? '')
          )}
        </dd>
      </dl>
      {(s.lastRun?.truncated ?? last?.truncated) && (
        <p>The last pass hit the mirror&apos;s size limit, so this copy is incomplete.</p>
      )}
      <h3>{`Held back (${notable.length})`}</h3>
      {notable.length === 0 ? (
        <p>Nothing was held back on the last pass.</p>
      ) : (
        <ul>
          {notable.map((k) => (
            <SkipLine key={k.rel} skip={k} />
          ))}
        </ul>
      )}
      <ErrorLine />
      {confirmOff && (
        <p className="dialog-warning">
          Deleting the folder is a tidy-up, not a recall: whatever has already synced is in OneDrive
          and has already been indexed.
        </p>
      )}
      <div className="dialog-buttons">
        <button className="secondary-button" onClick={s.close}>
          Close
        </button>
        <button className="secondary-button" onClick={() => void s.openPull()}>
          Pull from mirror…
        </button>
        {confirmOff ? (
          <>
            <button className="secondary-button" onClick={() => setConfirmOff(false)}>
              Keep mirroring
            </button>
            <button className="secondary-button" onClick={() => void s.disable(false)}>
              Turn off, keep the folder
            </button>
            <button className="secondary-button" onClick={() => void s.disable(true)}>
              Turn off and delete the folder
            </button>
          </>
        ) : (
          <button className="secondary-button" onClick={() => setConfirmOff(true)}>
            Turn off…
          </button>
        )}
        <button className="primary-button" disabled={s.busy} onClick={() => void s.refresh()}>
          {s.busy ? 'Refreshing…' : 'Refresh mirror'}
        </button>
      </div>
    </Frame>
  );
}

function diffLineClass(line: string): string | undefined {
  if (line.startsWith('+')) return 'diff-added';
  if (line.startsWith('-')) return 'diff-deleted';
  return undefined;
}

function Pull() {
  const s = useMirrorStore();
  const n = s.pullSelected.size;
  return (
    <Frame title="Pull from mirror">
      <h2>Pull from mirror</h2>
      <p>
        These files differ in OneDrive. Nothing is merged automatically — tick what you want and it
        is written into the project through the ordinary save path, where undo still works.
      </p>
      {s.divergences === null && s.busy && <p>Comparing…</p>}
      {s.divergences?.length === 0 && <p>The mirror agrees with the project.</p>}
      {s.divergences?.map((c) => (
        <div key={c.rel} className="mirror-change">
          <label>
            <input
              type="checkbox"
              checked={s.pullSelected.has(c.rel)}
              onChange={() => s.togglePull(c.rel)}
            />
            <code>{c.rel}</code> {c.kind === 'onlyInMirror' ? 'only in the mirror' : 'changed'}{' '}
            {`+${c.added} −${c.removed}`}
          </label>
          <pre className="mirror-diff">
            {c.diff.split('\n').map((line, i) => (
              <div key={i} className={diffLineClass(line)}>
                {line}
              </div>
            ))}
          </pre>
        </div>
      ))}
      <ErrorLine />
      <div className="dialog-buttons">
        <button className="secondary-button" onClick={s.close}>
          Cancel
        </button>
        <button
          className="primary-button"
          disabled={s.busy || n === 0}
          onClick={() => void s.applyPull()}
        >
          {`Write ${n} ${n === 1 ? 'file' : 'files'} into the project`}
        </button>
      </div>
    </Frame>
  );
}

export function MirrorDialogs() {
  const view = useMirrorStore((s) => s.view);
  const setOverlay = useCopilotStore((s) => s.setOverlay);
  useEffect(() => {
    setOverlay('mirror-dialog', view !== 'closed');
  }, [view, setOverlay]);
  useEffect(() => () => setOverlay('mirror-dialog', false), [setOverlay]);
  if (view === 'consent') return <Consent />;
  if (view === 'panel') return <Panel />;
  if (view === 'pull') return <Pull />;
  return null;
}
