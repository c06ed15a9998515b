import { useCallback, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { inAgentFocus, useAgentActivityStore, useAgentLayoutStore } from '../stores/agentStore';
import { useEditorStore } from '../stores/editorStore';
import { baseName, useWorkspaceStore } from '../stores/workspaceStore';
import { useSettingsStore } from '../settings/settingsStore';
import { openFolderPath, pickAndOpenFolder } from './actions';
import { BottomPanel } from './BottomPanel';
import { Slot } from './slots';
import { PRODUCT_NAME } from './title';
import { useInert } from './useInert';
import { followPointer } from './drag';
import { RecentLabel, RemoveRecentButton, useHeldElsewhere, useRecentFolders } from './recent';
import { useDismiss } from '../explorer/useDismiss';
import { PointerMenu } from './PointerMenu';
import type { ProjectEntry } from '../ipc/commands';

type Shortcut = [keys: string, label: string];

function ShortcutLines({ lines }: { lines: Shortcut[] }) {
  return (
    <dl className="shortcut-lines">
      {lines.map(([keys, label]) => (
        <div className="shortcut-line" key={keys}>
          <dt>
            <kbd>{keys}</kbd>
          </dt>
          <dd>{label}</dd>
        </div>
      ))}
    </dl>
  );
}

function WelcomeRecent({ entry, onRemove }: { entry: ProjectEntry; onRemove(): void }) {
  const held = useHeldElsewhere(entry.path);
  return (
    <li>
      <button
        className="link-button"
        title={entry.path}
        onClick={() => void openFolderPath(entry.path)}
      >
        <RecentLabel entry={entry} held={held} noteBeforeAge />
      </button>
      <RemoveRecentButton onRemove={onRemove} />
    </li>
  );
}

function Welcome() {
  const { recent, remove } = useRecentFolders(true, null, 8);
  return (
    <div className="welcome">
      <div className="logo-mark" aria-hidden="true">
        S
      </div>
      <h1 className="welcome-title">{PRODUCT_NAME}</h1>
      <p className="welcome-tagline">A from-scratch, native, multi-language IDE.</p>
      <button className="primary-button" onClick={() => void pickAndOpenFolder()}>
        Open Folder…
      </button>
      {recent.length > 0 && (
        <section className="welcome-recent">
          <h2>Recent</h2>
          <ul>
            {recent.map((p) => (
              <WelcomeRecent key={p.path} entry={p} onRemove={() => remove(p.path)} />
            ))}
          </ul>
        </section>
      )}
      <ShortcutLines
        lines={[
          ['Ctrl+G', ' Go to file'],
          ['Ctrl+Shift+F', ' Search'],
          ['Ctrl+`', ' Terminal'],
          ['Ctrl+,', ' Settings'],
        ]}
      />
    </div>
  );
}

function EmptyPane({ pane }: { pane: 0 | 1 }) {
  const split = useEditorStore((s) => s.split);
  const setSplit = useEditorStore((s) => s.setSplit);
  const { root, loading } = useWorkspaceStore();
  const agentFirst = useSettingsStore((s) => s.settings.agentFirst);
  // The open agent panel without a conversation shows the kickoff form itself: a second one here
  // would only repeat it.
  const panelHoldsKickoff = useAgentLayoutStore((s) => s.panelOpen);
  const conversationShown = useAgentActivityStore((s) => s.conversationShown);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  useDismiss(menu !== null, menuRef, closeMenu);

  if (split) {
    return (
      <div
        className="pane-placeholder"
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      >
        <p className="pane-placeholder-title">No tabs in this pane</p>
        <p className="pane-placeholder-hint">
          Right-click a tab and choose Open to the Side to bring one here, or close the pane
          {pane === 0 ? " (the right pane's tabs move here)" : ''}.
        </p>
        <button className="secondary-button" onClick={() => setSplit(false)}>
          Close pane
        </button>
        {menu && (
          <PointerMenu at={menu} menuRef={menuRef} className="pane-menu">
            <button
              role="menuitem"
              onClick={() => {
                setMenu(null);
                setSplit(false);
              }}
            >
              Close Pane
            </button>
          </PointerMenu>
        )}
      </div>
    );
  }
  if (pane === 1) return null;
  if (!root) return loading ? <div className="pane-placeholder" /> : <Welcome />;
  if (agentFirst) {
    const shortcuts = (
      <ShortcutLines
        lines={[
          ['Ctrl+Shift+A', ' Agent panel'],
          ['Ctrl+G', ' Go to file'],
          ['Ctrl+`', ' Terminal'],
        ]}
      />
    );
    if (panelHoldsKickoff && !conversationShown) {
      return (
        <div className="pane-placeholder">
          <div className="logo-mark" aria-hidden="true">
            S
          </div>
          <p className="pane-placeholder-title">{baseName(root)}</p>
          <p className="pane-placeholder-hint">
            Start a conversation in the agent panel, or click a file to open it.
          </p>
          {shortcuts}
        </div>
      );
    }
    return (
      <Slot name="agentKickoff" placeholder={<div className="pane-placeholder">{shortcuts}</div>} />
    );
  }
  return (
    <div className="pane-placeholder">
      <div className="logo-mark" aria-hidden="true">
        S
      </div>
      <p className="pane-placeholder-title">{baseName(root)}</p>
      <p className="pane-placeholder-hint">Click a file to open it.</p>
      <ShortcutLines
        lines={[
          ['Ctrl+N', ' New scratch'],
          ['Ctrl+G', ' Go to file'],
          ['Ctrl+Shift+F', ' Search'],
          ['Ctrl+F', ' Find in file'],
          ['Ctrl+Shift+G', ' Source Control'],
          ['F5', ' Run & Debug'],
          ['Ctrl+`', ' Terminal'],
          ['Ctrl+,', ' Settings'],
        ]}
      />
    </div>
  );
}

function Pane({ pane }: { pane: 0 | 1 }) {
  const hasTabs = useEditorStore((s) => s.panes[pane].tabs.length > 0);
  return (
    <section
      className={`editor-pane editor-pane-${pane}`}
      aria-label={pane === 0 ? 'Editor' : 'Editor to the side'}
    >
      {hasTabs ? (
        <Slot
          name="editorPane"
          props={{ pane }}
          placeholder={<div className="pane-placeholder" />}
        />
      ) : (
        <EmptyPane pane={pane} />
      )}
    </section>
  );
}

export function EditorArea({ inert }: { inert: boolean }) {
  const { split, splitRatio, setSplitRatio } = useEditorStore();
  const focus = useAgentLayoutStore(inAgentFocus);
  const panesRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  useInert(areaRef, inert);

  const onDividerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    const width = panesRef.current?.getBoundingClientRect().width ?? 0;
    if (width <= 0) return;
    const startRatio = splitRatio;
    followPointer(e, (dx) => setSplitRatio(startRatio + dx / width));
  };

  return (
    <div className="editor-area" ref={areaRef}>
      {focus && <Slot name="agentStatusLine" />}
      <div className="editor-panes" ref={panesRef}>
        <div
          className="editor-pane-box"
          style={{ flexBasis: split ? `${splitRatio * 100}%` : '100%' }}
        >
          <Pane pane={0} />
        </div>
        {split && (
          <>
            <div
              className="pane-divider"
              role="separator"
              aria-orientation="vertical"
              onPointerDown={onDividerDown}
            />
            <div className="editor-pane-box" style={{ flexBasis: `${(1 - splitRatio) * 100}%` }}>
              <Pane pane={1} />
            </div>
          </>
        )}
      </div>
      <BottomPanel />
    </div>
  );
}
