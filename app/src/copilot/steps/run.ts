// A Copilot turn as recorded steps: each step is shown in the conversation as a tool call, kept
// in the relay turn record (the last 12 turns), and a failed one files an incident once per turn.

import { errorText } from '../../ipc/bridge';
import { copilot } from '../../ipc/commands';
import { logEvent } from '../../ipc/devlog';
import { recordRelayTurn, type RelayStep, type RelayTurn as RelayTurnRecord } from '../relayTurns';

/** A wait or a step gave up because the user stopped the turn. */
export class Cancelled extends Error {}

export const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

/** What a running step can do besides its work: notice a cancel, add detail, report its state. */
export interface Drive {
  cancelled(): boolean;
  note(line: string): void;
  warn(line: string): void;
  /** A live state, shown in the step's title while it lasts; `warning` marks the step warned. */
  state(line: string, warning?: boolean): void;
}

/** Throws `Cancelled` with `message` once the turn has been stopped. */
export function stopIfCancelled(d: Drive, message = 'Stopped waiting for Copilot.'): void {
  if (d.cancelled()) throw new Cancelled(message);
}

const INCIDENT_IDS_KEPT = 50;
const incidentTurns: string[] = [];

export function incidentNote(stepId: string, title: string, ms: number, error: string): string {
  return [
    `step:     ${stepId}`,
    `title:    ${title}`,
    `duration: ${ms} ms`,
    '',
    'error:',
    error,
    '',
    'A step that failed in under a second failed a GATE; one that failed at its',
    'budget TIMED OUT. Those have opposite causes.',
  ].join('\n');
}

/** Files one incident for a turn; a second failure in the same turn files nothing. */
export async function fileIncident(
  turnId: string,
  stepId: string,
  title: string,
  ms: number,
  error: string,
): Promise<void> {
  if (incidentTurns.includes(turnId)) return;
  incidentTurns.push(turnId);
  if (incidentTurns.length > INCIDENT_IDS_KEPT) incidentTurns.shift();
  try {
    const folder = await copilot.captureIncident(stepId, incidentNote(stepId, title, ms, error));
    logEvent('copilot', 'warn', `relay: step ${stepId} failed; incident filed in ${folder}`);
  } catch (e) {
    logEvent(
      'copilot',
      'warn',
      `relay: the incident for ${stepId} could not be filed: ${errorText(e)}`,
    );
  }
}

/** The updates a turn's steps produce, in the agent protocol's shape (folded by the store). */
export type StepSink = (update: Record<string, unknown>) => void;

export interface TurnOptions {
  turnId: string;
  sessionId: string;
  agentId: string;
  promptChars: number;
  sink: StepSink;
  cancelled(): boolean;
}

export type StepKind = 'read' | 'edit' | 'execute' | 'search' | 'other';

/** One Copilot turn's steps and record. */
export class RelayTurn {
  readonly record: RelayTurnRecord;

  constructor(private readonly options: TurnOptions) {
    this.record = {
      id: options.turnId,
      sessionId: options.sessionId,
      agentId: options.agentId,
      startedAt: Date.now(),
      endedAt: null,
      promptChars: options.promptChars,
      outcome: null,
      steps: [],
    };
    this.publish();
  }

  /** Hands a copy of the record to the relay turns store, which the diagnostics view draws. */
  private publish(): void {
    const r = this.record;
    recordRelayTurn({
      ...r,
      steps: r.steps.map((step) => ({ ...step, detail: [...step.detail] })),
    });
  }

  get cancelled(): boolean {
    return this.options.cancelled();
  }

  stepId(suffix: string): string {
    return `${this.options.turnId}-${suffix}`;
  }

  /**
   * Runs one step: shown as running, then finished with its detail, or failed with its error (an
   * incident filed unless the turn was cancelled). The body's error is rethrown.
   */
  async step<T>(
    suffix: string,
    label: string,
    body: (d: Drive) => Promise<T>,
    kind: StepKind = 'other',
  ): Promise<T> {
    const id = this.stepId(suffix);
    const entry: RelayStep = {
      id,
      label,
      verdict: 'running',
      startedAt: Date.now(),
      ms: null,
      detail: [],
    };
    this.record.steps.push(entry);
    this.publish();
    const { sink } = this.options;
    sink({ type: 'tool_call', id, title: label, kind, status: 'running' });
    let warned = false;
    const drive: Drive = {
      cancelled: () => this.options.cancelled(),
      note: (line) => void entry.detail.push(line),
      warn: (line) => {
        warned = true;
        entry.detail.push(line);
      },
      state: (line, warning) => {
        if (warning) warned = true;
        entry.detail.push(line);
        sink({ type: 'tool_call', id, title: `${label} — ${line}` });
      },
    };
    try {
      const value = await body(drive);
      entry.ms = Date.now() - entry.startedAt;
      entry.verdict = warned ? 'warn' : 'ok';
      this.publish();
      sink({ type: 'tool_call', id, title: label });
      sink({
        type: 'tool_call_update',
        id,
        status: 'done',
        detail: { result: entry.detail.join('\n'), durationMs: entry.ms },
      });
      return value;
    } catch (e) {
      entry.ms = Date.now() - entry.startedAt;
      entry.verdict = 'fail';
      const error = errorText(e);
      entry.detail.push(error);
      this.publish();
      sink({ type: 'tool_call', id, title: label });
      sink({
        type: 'tool_call_update',
        id,
        status: 'error',
        error,
        detail: { durationMs: entry.ms },
      });
      if (!(e instanceof Cancelled) && !this.options.cancelled())
        await fileIncident(this.options.turnId, id, label, entry.ms, error);
      throw e;
    }
  }

  /** A step that was not needed this turn, kept in the record only. */
  skip(suffix: string, label: string, why: string): void {
    this.record.steps.push({
      id: this.stepId(suffix),
      label,
      verdict: 'skip',
      startedAt: Date.now(),
      ms: 0,
      detail: [why],
    });
    this.publish();
  }

  finish(outcome: string): void {
    this.record.endedAt = Date.now();
    this.record.outcome = outcome;
    this.publish();
  }
}
