// The stage beside the conversation in agent mode: the file the user or agent opened, the cost
// view, or a scene of what the agent does this turn (a file read, matches, a listing, a command
// and its output, a proposed edit, a failed step, an approval).

import { useState } from 'react';
import { CostTables } from '../../cost/CostView';
import { useAgentLayoutStore } from '../layoutStore';
import { openFileInEditor } from '../editorLink';
import { cachedDiff } from '../review/diffCache';
import { DiffView } from '../review/DiffView';
import { ProposedDiff } from '../review/ProposedDiff';
import { EditChoices } from '../review/ReviewCard';
import { answerCommand } from '../sessionEvents';
import { formatDuration, lastLines, resultText } from '../turns/texts';
import type { Conversation, PendingCommand, PendingEdit, ToolStep } from '../types';
import { CopilotStage } from './CopilotStage';
import { FileViewer } from './FileViewer';
import { copilotOnStage, hasApprovals } from './groups';

export type Scene =
  | { kind: 'step'; step: ToolStep; edit?: PendingEdit }
  | { kind: 'command'; command: PendingCommand }
  | { kind: 'edit'; edit: PendingEdit };

const stepPath = (s: ToolStep) => (typeof s.input?.path === 'string' ? s.input.path : null);

/** The scenes of the last agent turn: its steps, then pending commands, then other pending edits. */
export function scenesOf(c: Conversation): Scene[] {
  const last = [...c.turns].reverse().find((t) => t.role === 'agent');
  const steps = (last?.blocks ?? []).flatMap((b) =>
    b.kind === 'tool' && !b.tool.dismissed ? [b.tool] : [],
  );
  const shownPaths = new Set<string>();
  const scenes: Scene[] = steps.map((step) => {
    const p = stepPath(step);
    const edit = step.kind === 'edit' && p ? c.pendingEdits.find((e) => e.path === p) : undefined;
    if (edit) shownPaths.add(edit.path);
    return { kind: 'step', step, edit };
  });
  for (const command of c.pendingCommands) scenes.push({ kind: 'command', command });
  for (const edit of c.pendingEdits)
    if (!shownPaths.has(edit.path)) scenes.push({ kind: 'edit', edit });
  return scenes;
}

export interface TerminalScene {
  command: string;
  output: string;
  errors: string;
  /** "exit 0 · 1.2 s" once the command is over. */
  foot: string | null;
}

const withNewline = (s: string) => (s && !s.endsWith('\n') ? `${s}\n` : s);

/** A command step as the stage's terminal shows it: the command, its output and errors, its exit. */
export function terminalScene(step: ToolStep): TerminalScene {
  const command = typeof step.input?.command === 'string' ? step.input.command : step.title;
  if (step.status === 'running')
    return { command, output: lastLines(step.output ?? '', 200), errors: '', foot: null };
  let parsed: Record<string, unknown> | null = null;
  try {
    const v: unknown = JSON.parse(step.result ?? '');
    if (v && typeof v === 'object') parsed = v as Record<string, unknown>;
  } catch {
    // A plain-text result is the output itself.
  }
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const output = parsed ? text(parsed.stdout) || text(parsed.text) : (step.result ?? '');
  const code = parsed && typeof parsed.exitCode === 'number' ? String(parsed.exitCode) : '?';
  const ms =
    step.durationMs ??
    (step.startedAt !== undefined && step.endedAt !== undefined
      ? step.endedAt - step.startedAt
      : null);
  return {
    command,
    output: output || step.output || '',
    errors: parsed ? text(parsed.stderr) : '',
    foot: `exit ${code}${ms !== null ? ` · ${formatDuration(ms)}` : ''}`,
  };
}

/** The current scene: the first pending approval, else the last scene. */
export function currentScene(scenes: Scene[]): number {
  const pending = scenes.findIndex(
    (s) => s.kind === 'command' || s.kind === 'edit' || (s.kind === 'step' && s.edit),
  );
  return pending >= 0 ? pending : scenes.length - 1;
}

export function sceneTitle(s: Scene): string {
  if (s.kind === 'command') return s.command.command;
  if (s.kind === 'edit') return `Proposed ${s.edit.path}`;
  const step = s.step;
  const p = stepPath(step) ?? '';
  if (step.tool === 'read_file') return step.status === 'running' ? `Reading ${p}` : `Read ${p}`;
  if (step.kind === 'edit') return `${step.applied ? 'Applied' : 'Proposed'} ${p}`;
  return step.title;
}

function EditScene({ c, edit }: { c: Conversation; edit: PendingEdit }) {
  const diff = cachedDiff(`${c.id}:${edit.requestId}`, edit.oldText, edit.newText);
  return (
    <>
      <DiffView diff={diff} split={false} />
      <EditChoices conversation={c.id} requestId={edit.requestId} />
    </>
  );
}

function StepEditScene({ step }: { step: ToolStep }) {
  return (
    <ProposedDiff
      step={step}
      fallback={<pre className="viewer-text">{resultText(step) ?? ''}</pre>}
    />
  );
}

function SceneBody({ c, scene }: { c: Conversation; scene: Scene }) {
  if (scene.kind === 'edit') return <EditScene c={c} edit={scene.edit} />;
  if (scene.kind === 'command')
    return (
      <div className="approval approval-command">
        <pre>{scene.command.command}</pre>
        <div className="approval-reason">in {scene.command.cwd}</div>
        <div className="approval-choices">
          <button
            type="button"
            className="primary"
            onClick={() => void answerCommand(c.id, scene.command.requestId, 'allow_once')}
          >
            Run once
          </button>
          <button
            type="button"
            onClick={() => void answerCommand(c.id, scene.command.requestId, 'reject')}
          >
            Reject
          </button>
        </div>
      </div>
    );
  const step = scene.step;
  if (scene.edit) return <EditScene c={c} edit={scene.edit} />;
  if (step.status === 'error') return <div className="stage-error">{step.error}</div>;
  if (step.kind === 'edit') return <StepEditScene step={step} />;
  const result = resultText(step) ?? '';
  if (step.tool === 'read_file') {
    if (step.status === 'running' && !result)
      return <div className="viewer-note">Reading {stepPath(step)}…</div>;
    const truncated = result.length >= 11_900 || /truncated/i.test(step.result ?? '');
    return (
      <>
        <pre className="viewer-text">{result}</pre>
        {truncated && (
          <div className="viewer-note">
            Showing the first part of the file — the agent received the rest.
          </div>
        )}
      </>
    );
  }
  if (step.tool === 'list_files') {
    if (step.status === 'running') return <div className="viewer-note">Listing…</div>;
    return result ? (
      <pre className="viewer-text">{result}</pre>
    ) : (
      <div className="viewer-note">Nothing listed.</div>
    );
  }
  if (step.tool === 'search_content' || step.tool === 'find_files') {
    const lines = result.split('\n').filter(Boolean).slice(0, 200);
    return (
      <div className="stage-matches">
        {lines.map((l, i) => {
          const path = l.split(':')[0];
          return (
            <div key={i} className="stage-match">
              <span>{l}</span>
              <button type="button" onClick={() => openFileInEditor(path)}>
                Open in the editor
              </button>
            </div>
          );
        })}
      </div>
    );
  }
  if (step.kind === 'execute' || step.tool === 'run_command') {
    const t = terminalScene(step);
    return (
      <pre className="stage-terminal">
        {`$ ${t.command}\n${withNewline(t.output)}`}
        {t.errors && <span className="stage-terminal-errors">{withNewline(t.errors)}</span>}
        {t.foot && <span className="stage-terminal-foot">{t.foot}</span>}
      </pre>
    );
  }
  return <pre className="viewer-text">{result}</pre>;
}

export function Stage({ c }: { c: Conversation | null }) {
  const layout = useAgentLayoutStore();
  const [picked, setPicked] = useState<number | null>(null);
  if (layout.stageFile) {
    const waiting = c && hasApprovals(c);
    return (
      <section className="stage" aria-label="Stage">
        <div className="stage-head">
          {waiting ? (
            <button
              type="button"
              title="The agent is waiting on a decision. Your file stays open; come back to it from the stage header."
              onClick={() => layout.setStageFile(null)}
            >
              Needs you: review
            </button>
          ) : (
            <button
              type="button"
              title="See what the agent is doing. Your file stays open."
              onClick={() => layout.setStageFile(null)}
            >
              ← Agent
            </button>
          )}
          <span className="stage-title">{layout.stageFile}</span>
          <button
            type="button"
            title="Switch to the editor with this file open"
            onClick={() => openFileInEditor(layout.stageFile!)}
          >
            Open in editor
          </button>
          <button
            type="button"
            title="Close the file and go back to the agent's stage"
            onClick={() => layout.setStageFile(null)}
          >
            ×
          </button>
        </div>
        <FileViewer path={layout.stageFile} line={layout.stageLine} />
      </section>
    );
  }
  if (layout.stageCost)
    return (
      <section className="stage" aria-label="Stage">
        <div className="stage-head">
          <span className="stage-title">Cost of this conversation</span>
          <button type="button" title="Close the cost view" onClick={layout.closeStageCost}>
            ×
          </button>
        </div>
        {c && <CostTables c={c} />}
      </section>
    );
  if (c && copilotOnStage(layout.stageCopilot, c))
    return <CopilotStage onClose={() => layout.setStageCopilot(false)} />;
  const scenes = c ? scenesOf(c) : [];
  const current = currentScene(scenes);
  const index = picked !== null && picked < scenes.length ? picked : current;
  const scene = scenes[index];
  const title = scene
    ? sceneTitle(scene)
    : c?.status === 'busy'
      ? 'Thinking…'
      : c && c.turns.length
        ? 'Waiting on your next instruction'
        : 'Nothing on stage yet';
  return (
    <section className="stage" aria-label="Stage">
      <div className="stage-head">
        <span className="stage-title">{title}</span>
        {picked !== null && picked !== current && scenes[current] && (
          <button type="button" onClick={() => setPicked(null)}>
            Back to {sceneTitle(scenes[current])}, where you left it
          </button>
        )}
      </div>
      {scenes.length > 1 && (
        <div className="stage-chips" aria-label="Steps this turn">
          {scenes.map((s, i) => (
            <button
              key={i}
              type="button"
              className={i === index ? 'active' : undefined}
              onClick={() => setPicked(i)}
            >
              {sceneTitle(s)}
            </button>
          ))}
        </div>
      )}
      <div className="stage-body">
        {scene && c ? (
          <SceneBody c={c} scene={scene} />
        ) : (
          <div className="viewer-note">
            {c?.status === 'busy'
              ? 'The agent is thinking. Its steps appear here as it takes them.'
              : 'What the agent reads, runs and changes plays out here.'}
          </div>
        )}
      </div>
    </section>
  );
}
