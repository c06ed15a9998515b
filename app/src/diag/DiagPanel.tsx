// The live diagnostics panel, in diagnose mode only: uptime, the last reply, the longest silence,
// the stalls, the start-up marks, and capture, folder and restart buttons. Hidden, it is a chip.

import { useDiagStore, type DiagStateAnswer } from '../stores/diagStore';
import './diag.css';

export function diagLine(state: DiagStateAnswer): string {
  const reply = state.lastPongAgeMs === null ? 'never' : `${state.lastPongAgeMs} ms ago`;
  return (
    `Up ${Math.floor(state.uptimeMs / 1000)} s · last reply ${reply} · longest silence ` +
    `${state.maxGapMs} ms · stalls ${state.stalls}`
  );
}

export function DiagPanel() {
  const d = useDiagStore();
  if (d.mode !== 'diagnose') return null;
  if (!d.panelShown) {
    return (
      <button className="diag-chip" onClick={() => d.showPanel(true)}>
        Diagnostics
      </button>
    );
  }
  return (
    <section className="diag-panel" aria-label="Diagnostics">
      <header className="diag-panel-header">
        <h3>Diagnostics</h3>
        <button
          className="menu-icon"
          title="Hide"
          aria-label="Hide"
          onClick={() => d.showPanel(false)}
        >
          x
        </button>
      </header>
      {d.state && <div className="diag-line">{diagLine(d.state)}</div>}
      {d.state && d.state.marks.length > 0 && (
        <table className="diag-marks">
          <tbody>
            {d.state.marks.map((mark, i) => (
              <tr key={i}>
                <td>{mark.ms}</td>
                <td>{mark.name}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div className="diag-buttons">
        <button onClick={() => void d.capture()}>Capture report now</button>
        <button onClick={d.reveal}>Show folder</button>
        <button onClick={() => d.restart('normal')}>Restart normally</button>
      </div>
      {d.status && <div className="diag-status">{d.status}</div>}
    </section>
  );
}
