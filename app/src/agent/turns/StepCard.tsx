// One step of a turn: its mark, title, timing and fold, what it is working on while it runs, and
// its input, error and result once opened. A failed step keeps its error in sight and offers the
// refusal's allow action and "Remove".

import { useEffect, useState } from 'react';
import { useSettingsStore } from '../../settings/settingsStore';
import { readStepBlob, useConversationStore } from '../conversationStore';
import { recogniseRefusal, refusalView } from '../driving';
import { allowRefusal } from '../sessions';
import { ProposedDiff } from '../review/ProposedDiff';
import type { Conversation, ToolStep } from '../types';
import {
  clockTime,
  formatDuration,
  inputText,
  lastLines,
  primaryValue,
  resultText,
  splitTitle,
  stepAddress,
  stepMark,
  stepTooltip,
} from './texts';

function FailedStepFoot({ c, step }: { c: Conversation; step: ToolStep }) {
  const refusal = recogniseRefusal(step.error);
  const view = refusal ? refusalView(c, refusal) : null;
  return (
    <div className="step-failed-foot">
      {refusal && view && (
        <div className="turn-step-refusal">
          <span>{view.line}</span>{' '}
          {view.button ? (
            <button type="button" onClick={() => allowRefusal(c.id, refusal)}>
              {view.button}
            </button>
          ) : (
            <span className="turn-step-allowed">{view.allowed}</span>
          )}
        </div>
      )}
      <button
        type="button"
        className="turn-step-remove"
        title="Remove this failed step from the conversation"
        onClick={() => useConversationStore.getState().dismissStep(c.id, step.id)}
      >
        Remove
      </button>
    </div>
  );
}

function StepBody({ c, step }: { c: Conversation; step: ToolStep }) {
  const [fetched, setFetched] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  useEffect(() => {
    if (!step.offloaded || step.result) return;
    let live = true;
    setReading(true);
    void readStepBlob(c.id, step.offloaded).then((r) => {
      if (!live) return;
      setReading(false);
      setFetched(r && typeof r.result === 'string' ? r.result : null);
    });
    return () => {
      live = false;
    };
  }, [c.id, step.offloaded, step.result]);
  const shownStep = fetched !== null ? { ...step, result: fetched } : step;
  const result = resultText(shownStep);
  return (
    <div className="step-body">
      {step.input && Object.keys(step.input).length > 0 && (
        <>
          <div className="step-label">Input</div>
          <pre className="step-pre">{inputText(step.input)}</pre>
          {step.kind === 'edit' && <ProposedDiff step={step} />}
        </>
      )}
      {step.error && (
        <>
          <div className="step-label">Error</div>
          <pre className="step-pre step-error">{step.error}</pre>
        </>
      )}
      {reading ? (
        <div className="step-note">Reading the result…</div>
      ) : result !== null ? (
        <>
          <div className="step-label">Result</div>
          <pre className="step-pre">{result}</pre>
        </>
      ) : (
        step.status !== 'running' && (
          <div className="step-note">Done — the agent did not attach a result.</div>
        )
      )}
    </div>
  );
}

export function StepCard({ c, step, leg }: { c: Conversation; step: ToolStep; leg: boolean }) {
  const [open, setOpen] = useState(false);
  const debug = useSettingsStore((s) => s.settings.agentStepDebug === true);
  if (step.dismissed) return null;
  const running = step.status === 'running';
  const failed = step.status === 'error';
  const { verb, target } = splitTitle(step, leg);
  const primary = running ? primaryValue(step) : null;
  const address = debug ? stepAddress(step, c.agentId) : null;
  const ms =
    step.durationMs ??
    (step.startedAt !== undefined && step.endedAt !== undefined
      ? step.endedAt - step.startedAt
      : null);
  return (
    <div className={`turn-step turn-step--${step.status}`} data-step={step.id}>
      <button
        type="button"
        className="step-head"
        title={stepTooltip(step)}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span className="step-mark" aria-hidden="true">
          {stepMark(String(step.kind))}
        </span>
        <span className="turn-step-title">
          <span className="step-verb">{verb}</span>
          {target && <span className="step-target"> {target}</span>}
        </span>
        {step.applied && <span className="step-applied">applied</span>}
        {address && (
          <span
            className="step-address"
            title={[
              `step ${step.id}`,
              `addressed to: ${address.target}${address.message !== null ? ` (message ${address.message})` : ''}`,
              `started: ${step.startedAt ? clockTime(step.startedAt) : 'not recorded — this conversation predates step timestamps'}`,
            ].join('\n')}
          >
            → {address.target}
            {address.message !== null ? ` m${address.message}` : ''}
          </span>
        )}
        {running ? (
          <span className="spinner" aria-label="running" />
        ) : (
          ms !== null && <span className="step-time">{formatDuration(ms)}</span>
        )}
        <span className="step-fold" aria-hidden="true">
          {open ? '▾' : '▸'}
        </span>
      </button>
      {running && primary && primary !== target && <div className="step-primary">{primary}</div>}
      {running && step.output && <pre className="step-live">{lastLines(step.output, 4)}</pre>}
      {failed && !open && step.error && <div className="turn-step-error">{step.error}</div>}
      {open && <StepBody c={c} step={step} />}
      {failed && <FailedStepFoot c={c} step={step} />}
    </div>
  );
}
