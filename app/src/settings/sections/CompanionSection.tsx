import { useEffect } from 'react';
import { onlineIds, useCompanionStore } from '../companionStore';
import { useConnectedAppsStore } from '../connectedAppsStore';
import { agoFromMillis, agoFromSeconds } from '../relativeTime';
import { Hint, Toggle } from '../controls';
import PairingCode from '../PairingCode';

function Companion() {
  const c = useCompanionStore();
  useEffect(() => {
    void useCompanionStore.getState().refresh();
  }, []);
  const enabled = c.status?.enabled === true;
  const online = onlineIds(c.status);
  const connected = c.status?.connected === true;
  return (
    <div id="companion-settings">
      <h4>Mobile companion</h4>
      <Toggle
        label="Let a paired phone attach to this session"
        checked={enabled}
        disabled={c.busy}
        onChange={(on) => void (on ? c.enable() : c.disable())}
        hint="A paired phone can watch an agent work, answer its gates, switch project and read a file. It is no second window."
      />
      <Hint>
        <b>A paired phone may approve a file edit and run a shell command on this machine.</b> That
        is why the companion stays off until you turn it on.
      </Hint>
      {enabled && (
        <div className="settings-row">
          <div className="companion-line">
            <span className={`dot${connected ? ' on' : ''}`} aria-hidden="true" />
            {connected ? 'Connected to the relay' : 'Not connected'}
            {online.length > 0 && ` · ${online.length} phone${online.length === 1 ? '' : 's'} here`}
            {!connected && c.status?.lastError ? ` — ${c.status.lastError}` : ''}
          </div>
          <button disabled={c.busy || c.offer !== null} onClick={() => void c.beginPairing()}>
            Pair a device
          </button>
          {c.offer !== null && <button onClick={() => void c.cancelPairing()}>Cancel</button>}
        </div>
      )}
      {c.offer !== null && !c.pairing && <PairingCode offer={c.offer} />}
      {c.pairing && (
        <div className="companion-pairing">
          <div>{c.pairing.name} wants to pair.</div>
          <div className="companion-sas">{c.pairing.sas}</div>
          <Hint>
            Pair only if the phone is showing <b>exactly these six digits</b>. If they differ,
            something is between you and the phone — reject, and say so.
          </Hint>
          <button disabled={c.busy} onClick={() => void c.confirmPairing(true)}>
            They match — pair
          </button>
          <button disabled={c.busy} onClick={() => void c.confirmPairing(false)}>
            They do not match
          </button>
        </div>
      )}
      {c.devices.length === 0 ? (
        <div className="settings-row">No phone is paired with this install.</div>
      ) : (
        <ul className="companion-devices">
          {c.devices.map((d) => {
            const here = online.includes(d.id);
            return (
              <li key={d.id}>
                <span className={`dot${here ? ' on' : ''}`} aria-hidden="true" />
                {d.name}{' '}
                <span className="settings-hint">
                  {here
                    ? 'here now'
                    : typeof d.lastSeen === 'number'
                      ? `last seen ${agoFromSeconds(d.lastSeen)}`
                      : 'never connected'}
                </span>
                <button
                  title="Delete this phone's key. Immediate, and the relay is not consulted."
                  onClick={() => void c.revoke(d.id)}
                >
                  Revoke
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {c.error && <div className="settings-error">{c.error}</div>}
      <Hint>
        Frames between this desk and a phone are sealed with a key only the two hold: the relay can
        neither read, forge nor approve them. Revoking is local.
      </Hint>
    </div>
  );
}

function ConnectedApps() {
  const { apps, error, revoke } = useConnectedAppsStore();
  useEffect(() => {
    void useConnectedAppsStore.getState().refresh();
  }, []);
  return (
    <div id="connected-apps">
      <h4>Connected apps</h4>
      <Hint>
        Programs on this computer that may start and watch conversations, each allowed once by you.
        They reach this window over a connection only your account can open, and can never approve
        an edit or a command, change a policy or read a file.
      </Hint>
      {apps.length === 0 ? (
        <div className="settings-row">No program has been allowed.</div>
      ) : (
        <ul className="companion-devices">
          {apps.map((a) => (
            <li key={`${a.name}:${a.exeHash}`}>
              <span className="dot on" aria-hidden="true" />
              {a.name}{' '}
              <span className="settings-hint" title={a.exeHash}>
                allowed {agoFromMillis(a.allowedAt)} · id {a.exeHash.slice(0, 12)}
              </span>
              <button
                title="Forget this program and close its connection. It will have to ask again."
                onClick={() => void revoke(a)}
              >
                Revoke
              </button>
            </li>
          ))}
        </ul>
      )}
      {error && <div className="settings-error">{error}</div>}
    </div>
  );
}

export default function CompanionSection() {
  return (
    <>
      <Companion />
      <ConnectedApps />
    </>
  );
}
