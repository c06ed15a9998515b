// The Run & Debug overlay: the configurations found in the open folder, running one in a terminal
// or under the debugger, and the session's state, call stack, variables and output.

import { useEffect, useState } from 'react';
import { baseName } from '../paths';
import { logFailure } from '../ipc/devlog';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { DialogFrame } from '../workbench/DialogFrame';
import { useDebugStore, type DebugSessionStatus } from './debugStore';
import { detectConfigurations, type RunConfig } from './detectors';
import { runInTerminal } from './runInTerminal';
import './debug.css';

const STATUS_TEXT: Record<DebugSessionStatus, string> = {
  idle: 'Ready',
  launching: '⟳ Launching…',
  running: '● Running',
  stopped: '⏸ Paused',
  terminated: '■ Terminated',
};

function startDebugging(config: RunConfig, root: string, stopOnEntry: boolean): void {
  void useDebugStore
    .getState()
    .launch(`session-${Date.now()}`, config.language, config.program, root, {
      cwd: config.cwd,
      args: config.args,
      stopOnEntry: stopOnEntry || (config.stopOnEntry ?? false),
      pythonPath: config.pythonPath ?? null,
      binary: config.binary ?? null,
    });
}

export default function RunDebugView() {
  const root = useWorkspaceStore((s) => s.root);
  const debug = useDebugStore();
  const [configs, setConfigs] = useState<RunConfig[]>([]);
  const [selected, setSelected] = useState(0);
  const [stopOnEntry, setStopOnEntry] = useState(false);

  useEffect(() => {
    if (!root) return;
    let live = true;
    detectConfigurations(root)
      .then((results) => {
        if (!live) return;
        setConfigs(results.filter((r) => r.detected).flatMap((r) => r.configs));
        setSelected(0);
      })
      .catch(logFailure('dap', 'detect run configurations'));
    return () => {
      live = false;
    };
  }, [root]);

  const config = configs[selected] as RunConfig | undefined;
  const active = debug.status === 'running' || debug.status === 'stopped';
  const close = () => debug.closePanel();
  const status =
    STATUS_TEXT[debug.status] + (debug.session ? ` — ${baseName(debug.session.program)}` : '');

  return (
    <DialogFrame className="overlay-frame run-debug" label="Run & Debug" onClose={close}>
      <div className="overlay-header">
        <h2>Run &amp; Debug</h2>
        <button className="menu-icon" aria-label="Close Run & Debug" title="Close" onClick={close}>
          ×
        </button>
      </div>
      <div className="overlay-body run-debug-body">
        <div className="run-debug-toolbar">
          <select
            aria-label="Configuration"
            value={config ? selected : ''}
            disabled={active || configs.length === 0}
            onChange={(e) => setSelected(Number(e.target.value))}
          >
            {configs.length === 0 && <option value="">No configurations detected</option>}
            {configs.map((c, i) => (
              <option key={`${c.label}-${i}`} value={i}>
                {c.label}
              </option>
            ))}
          </select>
          {active ? (
            <button title="Stop (Shift+F5)" aria-label="Stop" onClick={() => debug.terminate()}>
              ■
            </button>
          ) : (
            <>
              {config?.runCommand && (
                <button
                  title="Run in Terminal"
                  aria-label="Run in Terminal"
                  onClick={() =>
                    void runInTerminal(config).catch(logFailure('dap', 'run in a terminal'))
                  }
                >
                  ▶
                </button>
              )}
              <button
                title="Start Debugging (F5)"
                aria-label="Start Debugging"
                disabled={!config || !root}
                onClick={() => config && root && startDebugging(config, root, stopOnEntry)}
              >
                🐛
              </button>
              <label className="run-debug-entry">
                <input
                  type="checkbox"
                  checked={stopOnEntry}
                  onChange={(e) => setStopOnEntry(e.target.checked)}
                />
                Stop on entry
              </label>
            </>
          )}
          {debug.status === 'stopped' && (
            <>
              <button title="Continue (F5)" aria-label="Continue" onClick={() => debug.continue()}>
                ▶▶
              </button>
              <button title="Step Over (F10)" aria-label="Step Over" onClick={() => debug.next()}>
                ↷
              </button>
              <button title="Step Into (F11)" aria-label="Step Into" onClick={() => debug.stepIn()}>
                ↓
              </button>
              <button
                title="Step Out (Shift+F11)"
                aria-label="Step Out"
                onClick={() => debug.stepOut()}
              >
                ↑
              </button>
            </>
          )}
          {debug.status === 'running' && (
            <button title="Pause" aria-label="Pause" onClick={() => debug.pause()}>
              ⏸
            </button>
          )}
        </div>
        <div className={`run-debug-status status-${debug.status}`} role="status">
          {status}
        </div>
        {debug.frames.length > 0 && (
          <section className="run-debug-section" aria-label="Call Stack">
            <h3>Call Stack</h3>
            <ul className="run-debug-frames">
              {debug.frames.map((frame) => (
                <li key={frame.id}>
                  <button
                    className={frame.id === debug.activeFrameId ? 'active' : ''}
                    onClick={() => void debug.setActiveFrame(frame.id)}
                  >
                    <span className="frame-name">{frame.name}</span>
                    {frame.sourcePath && (
                      <span className="frame-source">
                        {baseName(frame.sourcePath)}:{frame.line}
                      </span>
                    )}
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
        {debug.variables.length > 0 && (
          <section className="run-debug-section" aria-label="Variables">
            <h3>Variables</h3>
            <table className="run-debug-variables">
              <tbody>
                {debug.variables.map((v, i) => (
                  <tr key={`${v.name}-${i}`}>
                    <td className="variable-name">{v.name}</td>
                    <td className="variable-type">{v.type ?? ''}</td>
                    <td className="variable-value">{v.value}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        )}
        <section className="run-debug-section" aria-label="Output">
          <div className="run-debug-output-header">
            <h3>Output</h3>
            <button onClick={() => debug.clearOutput()}>Clear</button>
          </div>
          <pre className="run-debug-output">{debug.output.join('')}</pre>
        </section>
      </div>
    </DialogFrame>
  );
}
