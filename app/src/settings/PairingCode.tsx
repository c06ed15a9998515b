// The pairing offer drawn as a QR code for the phone to scan.

import { useEffect, useRef, useState } from 'react';
import QRCode from 'qrcode';

export default function PairingCode({ offer }: { offer: unknown }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    setFailed(false);
    if (!canvas.current) return;
    QRCode.toCanvas(canvas.current, JSON.stringify(offer), { width: 240, margin: 1 }).catch(() =>
      setFailed(true),
    );
  }, [offer]);
  // The canvas stays mounted after a failure, so the next offer has somewhere to be drawn.
  return (
    <div className="companion-offer">
      <canvas ref={canvas} width={240} height={240} aria-label="Pairing code" hidden={failed} />
      {failed ? (
        <div className="settings-error">
          The code could not be drawn. Nothing was sent, and nothing is paired.
        </div>
      ) : (
        <>
          <div>Scan this with the Companion app.</div>
          <Hint />
        </>
      )}
    </div>
  );
}

function Hint() {
  return (
    <div className="settings-hint">
      Then check that both screens show the same six digits. This code is only good once, and only
      for the next phone that answers it.
    </div>
  );
}
