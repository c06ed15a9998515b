// The banner after a recorded stall: what happened, and the ways on (copy the report, show its
// folder, restart in another mode, dismiss).

import { useDiagStore } from '../stores/diagStore';
import './diag.css';

export function stallBannerText(whenMs: number, why: string): string {
  return `Scrivlet stopped answering (${new Date(whenMs).toLocaleString()}). ${why}. A report was saved.`;
}

export function StallBanner() {
  const d = useDiagStore();
  if (!d.stall) return null;
  return (
    <div className="stall-banner" role="alert">
      <span className="stall-banner-text">
        {stallBannerText(d.stall.whenMs, d.stall.why)}
        {d.status && <span className="stall-banner-status"> {d.status}</span>}
      </span>
      <button onClick={() => void d.copyReport()}>Copy report</button>
      <button onClick={d.reveal}>Show folder</button>
      {d.mode !== 'safe' && <button onClick={() => d.restart('safe')}>Restart in safe mode</button>}
      {d.mode !== 'diagnose' && (
        <button onClick={() => d.restart('diagnose')}>Restart with diagnostics</button>
      )}
      <button onClick={d.dismiss}>Dismiss</button>
    </div>
  );
}
