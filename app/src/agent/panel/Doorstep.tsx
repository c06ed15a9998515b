// The panel's doorstep while no folder is open: choose a folder, or reopen a recent one. It shows
// in the panel from the window's first frames on, so it lives apart from the start screen.

import { useState } from 'react';
import { pickFolder, switchToFolder } from '../../explorer/folders';
import { RecentLabel, RemoveRecentButton, useRecentFolders } from '../../workbench/recent';

export function Doorstep() {
  const [opening, setOpening] = useState(false);
  const { recent, remove } = useRecentFolders(true, null, 6);
  return (
    <div className="doorstep">
      <h2>Where are we working?</h2>
      <p>
        Pick the folder the agent may read and change. Everything it does stays inside it; the
        conversation starts the moment it is open.
      </p>
      <button
        type="button"
        className="primary"
        disabled={opening}
        onClick={() => {
          setOpening(true);
          void pickFolder().finally(() => setOpening(false));
        }}
      >
        {opening ? 'Opening…' : 'Choose a folder'}
      </button>
      {recent.length > 0 && (
        <div className="doorstep-recent">
          <div className="section-label">Recent</div>
          {recent.map((r) => (
            <div key={r.path} className="recent-row">
              <button type="button" className="link" onClick={() => void switchToFolder(r.path)}>
                <RecentLabel entry={r} />
              </button>
              <RemoveRecentButton onRemove={() => remove(r.path)} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
