// The bottom panel's Copilot view: what the pane's read-only probes answer about the page right
// now, the health of every selector the bridge relies on, the relay turns of this session, and
// (with the dev log on) an expression console against the page.

import { useEffect, useRef, useState } from 'react';
import { copilot } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { logEvent } from '../ipc/devlog';
import { copyText } from '../diag/clipboard';
import { useSettingsStore } from '../settings/settingsStore';
import { PRODUCT_NAME } from '../workbench/title';
import { useCopilotStore } from './copilotStore';
import {
  clockTime,
  diagnosticsReport,
  duration,
  modelOptionLines,
  needsLooking,
  readDiagnostics,
  selectorVerdict,
  type DiagnosticsReading,
} from './diagnostics';
import { useRelayTurnsStore } from './relayTurns';
import './copilot.css';

const COPIED_MS = 1800;
const COPY_FAILED_MS = 3000;
const HISTORY = 20;

export interface DiagnosticsRun {
  reading: DiagnosticsReading;
  at: number;
}

/** Runs the probes; logs what needs a person's eye. */
export async function runDiagnostics(): Promise<DiagnosticsRun> {
  const reading = readDiagnostics(await copilot.diagnostics());
  if (!reading.bridge)
    logEvent('copilot', 'warn', 'diagnostics: the page has not run the bridge script');
  const bad = reading.selectors.filter(needsLooking).map((s) => s.selector);
  if (bad.length > 0)
    logEvent(
      'copilot',
      'warn',
      `diagnostics: ${bad.length} selector(s) need looking at — ${bad.join(', ')}`,
    );
  return { reading, at: Date.now() };
}

function Readings({ r }: { r: DiagnosticsReading }) {
  const u = r.uploads;
  const rows: [string, string, string][] = [
    ['page', r.page, 'Origin and path only — the query carries the conversation id'],
    ['probe()', r.probe, 'Whether the composer was found at all'],
    ['ready()', r.ready, 'ready / busy / no-control / no-bridge'],
    ['settled()', r.settled, 'busy / settling / settled — has the answer finished arriving'],
    ['model()', r.model, 'What the picker is set to'],
    ['answeredWith()', r.answeredWith, 'What actually answered — Auto is a router, not a model'],
    [
      'response()',
      `${r.response.state} · ${r.response.length} chars`,
      "State and length only. The body is somebody's conversation and is never read.",
    ],
    ['composer', `${r.composerChars} chars`, 'The count, never the draft'],
    [
      'answers',
      String(r.answers),
      'Finished answers on the page — one Copy Response control each. This is what settled() counts.',
    ],
    [
      'accept',
      r.accept ? String(r.accept.length) : 'unknown',
      `The file input's own accept attribute — the authority on what may be uploaded: ${r.accept?.join(', ') ?? 'unknown'}`,
    ],
    [
      'attachments',
      u ? `input ${u.input} · chips ${u.chips}` : 'unknown',
      'Files on the file input, and chips in the composer. The input proves the page received them, not that they went.',
    ],
    [
      'notices',
      u ? (u.notices > 0 ? `${u.notices} up` : 'none') : 'unknown',
      "Copilot's own banners — the OneDrive upload notice in particular. While one is up an upload does not proceed and a composed message will not send, so the relay closes them rather than waiting.",
    ],
    [
      'network',
      u?.netWrapped ? `${u.uploadsInflight} up / ${u.inflight} in flight` : 'not instrumented',
      'fetch and XHR are wrapped at document start; an upload in flight is how the relay knows not to send yet.',
    ],
  ];
  return (
    <table aria-label="Readings">
      <tbody>
        {rows.map(([name, value, hint]) => (
          <tr key={name}>
            <th>{name}</th>
            <td>{value}</td>
            <td className="hint">{hint}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function SelectorHealth({ r }: { r: DiagnosticsReading }) {
  const bad = r.selectors.filter(needsLooking).length;
  return (
    <section aria-label="Selector health">
      <h3>
        Selector health — {bad === 0 ? 'nothing missing that should be there' : `${bad} to look at`}
      </h3>
      <p className="hint">
        “live” was read off a real capture of the page, “guess” is a fallback nobody has watched
        match, and “when” is when the page is expected to have one — only an always · live row at
        zero is a fault.
      </p>
      <table>
        <thead>
          <tr>
            <th>match</th>
            <th>usable</th>
            <th>read</th>
            <th>when</th>
            <th>verdict</th>
            <th>selector</th>
          </tr>
        </thead>
        <tbody>
          {r.selectors.map((s, i) => (
            <tr key={`${s.selector}:${i}`} className={needsLooking(s) ? 'bad' : undefined}>
              <td>{s.matches}</td>
              <td>{s.usable}</td>
              <td>{s.read}</td>
              <td>{s.when}</td>
              <td>{selectorVerdict(s)}</td>
              <td>
                <code>{s.selector}</code>
                <div className="hint">{s.error ?? [s.use, s.note].filter(Boolean).join(' — ')}</div>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

function RelayTurns() {
  const turns = useRelayTurnsStore((s) => s.turns);
  const clear = useRelayTurnsStore((s) => s.clear);
  return (
    <section aria-label="Relay turns">
      <h3>
        Relay turns — {turns.length === 0 ? 'none this session' : `${turns.length} recorded`}{' '}
        <button type="button" onClick={clear}>
          Clear
        </button>
      </h3>
      <p className="hint">
        Every step of every turn, with its verdict and how long it took — which files were picked
        and why, which were attached, which travelled as text, which were withheld, when the upload
        finished and how that was known. States, counts, durations and paths only: no prompt, no
        answer, no file contents.
      </p>
      {turns.length === 0 ? (
        <p>
          Nothing has been relayed yet in this session. Ask Tolvar or Copilot something and the
          whole turn appears here, step by step.
        </p>
      ) : (
        turns.map((t) => (
          <div key={t.id} className="relay-turn">
            <div>
              {clockTime(t.startedAt)} · {t.agentId} · {t.promptChars} characters in ·{' '}
              {t.endedAt === null ? 'running…' : duration(t.endedAt - t.startedAt)} ·{' '}
              {t.outcome ?? 'in progress'}
            </div>
            <pre>
              {t.steps
                .map(
                  (s) =>
                    `${VIEW_MARKS[s.verdict]} ${s.label}` +
                    ` ${s.ms === null ? '…' : duration(s.ms)}` +
                    s.detail.map((d) => `\n    ${d}`).join(''),
                )
                .join('\n')}
            </pre>
          </div>
        ))
      )}
    </section>
  );
}

const VIEW_MARKS = { running: '··', ok: '✓', warn: '!', fail: '✕', skip: '–' } as const;

function ModelPicker() {
  const [busy, setBusy] = useState(false);
  const [text, setText] = useState<string | null>(null);
  const open = async () => {
    setBusy(true);
    try {
      setText(modelOptionLines(await copilot.modelOptions()));
    } catch (e) {
      setText(`could not open the picker: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section aria-label="The model picker">
      <h3>The model picker</h3>
      <button type="button" disabled={busy} onClick={() => void open()}>
        {busy ? 'Opening…' : 'Open the picker and list it'}
      </button>
      <p className="hint">
        Its entries are not in the DOM until the menu is open, so this is the only way those two
        selectors can be tested — and it is a button rather than part of the run because it changes
        the page.
      </p>
      {text !== null && <pre>{text}</pre>}
    </section>
  );
}

interface Evaluated {
  expression: string;
  line: string;
}

function ExpressionConsole() {
  const [expression, setExpression] = useState('');
  const [running, setRunning] = useState(false);
  const [history, setHistory] = useState<Evaluated[]>([]);
  const run = async () => {
    const asked = expression.trim();
    if (!asked) return;
    setRunning(true);
    let line: string;
    try {
      const r = (await copilot.eval(asked)) as { kind?: string; route?: string; value?: string };
      line = `${r.kind ?? '?'} · via ${r.route ?? '?'}\n${r.value ?? ''}`;
    } catch (e) {
      line = errorText(e);
    }
    setRunning(false);
    setHistory((h) => [{ expression: asked, line }, ...h].slice(0, HISTORY));
  };
  return (
    <section aria-label="Run an expression">
      <h3>
        Run an expression <span className="hint">developer tool</span>
      </h3>
      <p className="hint">
        The DevTools console, in the app. Whatever you type runs against the Copilot page and you
        get back what it produced — including, unlike everything above, page content if that is what
        you ask for.
      </p>
      <input
        aria-label="Expression"
        placeholder="document.querySelectorAll('button[aria-label]').length"
        value={expression}
        onChange={(e) => setExpression(e.target.value)}
        onKeyDown={(e) => e.key === 'Enter' && void run()}
      />
      <button type="button" disabled={running} onClick={() => void run()}>
        {running ? 'Running…' : 'Run'}
      </button>
      <button type="button" onClick={() => setHistory([])}>
        Clear
      </button>
      {history.map((h, i) => (
        <pre key={i}>
          › {h.expression}
          {'\n'}
          {h.line}
        </pre>
      ))}
    </section>
  );
}

export default function CopilotDiagnosticsView() {
  const native = useCopilotStore((s) => s.native);
  const opening = useCopilotStore((s) => s.opening);
  const devLog = useSettingsStore((s) => !!s.settings.devLog);
  const [run, setRun] = useState<DiagnosticsRun | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copy, setCopy] = useState<'idle' | 'copied' | 'failed'>('idle');
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (copyTimer.current && clearTimeout(copyTimer.current)), []);

  const check = async () => {
    setRunning(true);
    try {
      setRun(await runDiagnostics());
      setError(null);
    } catch (e) {
      const text = errorText(e);
      logEvent('copilot', 'warn', `diagnostics could not run: ${text}`);
      setError(text);
    } finally {
      setRunning(false);
    }
  };

  const copyReport = async () => {
    const turns = useRelayTurnsStore.getState().turns;
    const text = run
      ? diagnosticsReport(run.reading, { runAt: run.at, paneOpen: native, turns })
      : diagnosticsReport(readDiagnostics(null), { runAt: Date.now(), paneOpen: native, turns });
    const ok = await copyText(text).then(
      () => true,
      () => false,
    );
    setCopy(ok ? 'copied' : 'failed');
    if (copyTimer.current) clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopy('idle'), ok ? COPIED_MS : COPY_FAILED_MS);
  };

  const pane = native ? 'open' : opening ? 'opening' : 'closed';
  const r = run?.reading;
  return (
    <div className="copilot-diag">
      <div className="copilot-diag-bar">
        <button type="button" disabled={running} onClick={() => void check()}>
          {running ? 'Checking…' : run ? 'Run again' : 'Run checks'}
        </button>{' '}
        <button type="button" onClick={() => void copyReport()}>
          {copy === 'copied' ? 'Copied' : copy === 'failed' ? 'Copy failed' : 'Copy diagnostics'}
        </button>{' '}
        <span className="hint">{run ? `last run ${clockTime(run.at)}` : 'not run yet'}</span>{' '}
        <span className="hint">pane {pane}</span>{' '}
        {pane === 'closed' && (
          <button type="button" onClick={() => useCopilotStore.getState().openPane()}>
            Open the pane
          </button>
        )}
      </div>
      {error && (
        <p className="bad" role="alert">
          The checks could not run: {error}
          {!native && ' — the pane has to be open for anything to be asked of it.'}
        </p>
      )}
      {!run && !error && (
        <p>
          Nothing has been checked yet. This runs the pane’s own read-only probes and reports what
          the page answered — it clicks nothing, sends nothing, and never reads the conversation.
        </p>
      )}
      {r && !r.bridge && (
        <p className="bad">
          The page has not run {PRODUCT_NAME}’s bridge script, so nothing below could be asked. Give
          the pane a moment to finish loading, or close and reopen it.
        </p>
      )}
      {r && <Readings r={r} />}
      {r && <SelectorHealth r={r} />}
      <RelayTurns />
      <ModelPicker />
      {devLog && <ExpressionConsole />}
    </div>
  );
}
