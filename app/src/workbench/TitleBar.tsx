import { useEffect, useState, type MouseEvent } from 'react';
import { windowPlugin } from '../ipc/plugins';
import { logFailure } from '../ipc/devlog';
import { useViewStore } from '../stores/viewStore';
import { Icon } from './icons';
import { PRODUCT_NAME } from './title';

// A failing window call changes nothing; it is only worth a console line.
function windowCall(action: string, call: () => Promise<unknown>): Promise<unknown> {
  return call().catch((e) => console.warn(`titlebar: ${action} failed --`, e));
}

export function TitleBar({ title }: { title: string }) {
  const [maximised, setMaximised] = useState(false);
  const openAbout = useViewStore((s) => s.openAbout);

  useEffect(() => {
    let alive = true;
    const read = () =>
      windowPlugin.isMaximized().then(
        (m) => alive && setMaximised(m === true),
        () => undefined,
      );
    read();
    const off = windowPlugin.onResized(read).catch(logFailure('window', 'follow the window size'));
    return () => {
      alive = false;
      off.then((unlisten) => unlisten?.());
    };
  }, []);

  const onDragPress = (e: MouseEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest('button')) return;
    // The second press of a double click must not start a drag, or the maximise toggle is lost.
    if (e.detail >= 2) return;
    windowCall('start dragging', windowPlugin.startDragging);
  };
  const onDoubleClick = (e: MouseEvent<HTMLDivElement>) => {
    if ((e.target as HTMLElement).closest('button')) return;
    windowCall('toggle maximise', windowPlugin.toggleMaximize);
  };
  const onResizeEdge = (e: MouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || maximised) return;
    e.stopPropagation();
    windowCall('resize', windowPlugin.startResizeDraggingNorth);
  };

  return (
    <header className="titlebar">
      {!maximised && (
        <div className="titlebar-resize" onMouseDown={onResizeEdge} data-testid="titlebar-resize" />
      )}
      <div
        className="titlebar-drag"
        onMouseDown={onDragPress}
        onDoubleClick={onDoubleClick}
        data-testid="titlebar-drag"
      >
        <span className="titlebar-mark" aria-hidden="true">
          S
        </span>
        <span className="titlebar-title">{title}</span>
      </div>
      <div className="titlebar-buttons">
        <button
          className="titlebar-button"
          title={`About ${PRODUCT_NAME}`}
          aria-label={`About ${PRODUCT_NAME}`}
          onClick={openAbout}
        >
          <Icon name="help" size={16} />
        </button>
        <button
          className="titlebar-button"
          title="Minimise"
          aria-label="Minimise"
          onClick={() => windowCall('minimise', windowPlugin.minimize)}
        >
          <Icon name="minimise" size={16} />
        </button>
        <button
          className="titlebar-button"
          title={maximised ? 'Restore' : 'Maximise'}
          aria-label={maximised ? 'Restore' : 'Maximise'}
          onClick={() => windowCall('toggle maximise', windowPlugin.toggleMaximize)}
        >
          <Icon name={maximised ? 'restore' : 'maximise'} size={16} />
        </button>
        <button
          className="titlebar-button titlebar-close"
          title="Close"
          aria-label="Close"
          onClick={() => windowCall('close', windowPlugin.close)}
        >
          <Icon name="close" size={16} />
        </button>
      </div>
    </header>
  );
}
