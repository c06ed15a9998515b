// One editor pane: its tab bar, the breadcrumbs, the changed-on-disk banner and the code editor,
// which loads in its own chunk so the first paint does not wait for it.

import { lazy, Suspense } from 'react';
import { fs } from '../ipc/commands';
import { isScratchPath, useEditorStore, type PaneId } from '../stores/editorStore';
import { Breadcrumbs } from './Breadcrumbs';
import { TabBar } from './TabBar';
import './editor.css';

const CodeEditor = lazy(() => import('./CodeEditor'));

function ChangedOnDiskBanner({ path }: { path: string }) {
  const reload = async () => {
    try {
      const content = await fs.read(path);
      useEditorStore.getState().triggerReload(path, content);
    } catch (e) {
      console.warn('reload failed:', e);
    }
  };
  return (
    <div className="editor-banner" role="status">
      <span>File changed on disk</span>
      <button className="secondary-button" onClick={() => void reload()}>
        Reload
      </button>
      <button
        className="secondary-button"
        onClick={() => useEditorStore.getState().clearChangedOnDisk(path)}
      >
        Ignore
      </button>
    </div>
  );
}

export default function EditorPane({ pane }: { pane: PaneId }) {
  const activePath = useEditorStore((s) => s.panes[pane].activeFilePath);
  const changedOnDisk = useEditorStore(
    (s) => s.panes[pane].tabs.find((t) => t.path === activePath)?.changedOnDisk ?? false,
  );
  const openFailure = useEditorStore((s) => (activePath ? s.openFailures[activePath] : undefined));
  return (
    <div
      className="editor-pane-body"
      onMouseDown={() => useEditorStore.getState().setActivePaneId(pane)}
    >
      <TabBar pane={pane} />
      {activePath && !isScratchPath(activePath) && <Breadcrumbs pane={pane} path={activePath} />}
      {activePath && changedOnDisk && <ChangedOnDiskBanner path={activePath} />}
      {openFailure && (
        <div className="editor-open-failure" role="alert">
          {openFailure}
        </div>
      )}
      <div className="code-host" style={openFailure ? { display: 'none' } : undefined}>
        <Suspense fallback={<div className="code-loading" />}>
          <CodeEditor pane={pane} />
        </Suspense>
      </div>
    </div>
  );
}
