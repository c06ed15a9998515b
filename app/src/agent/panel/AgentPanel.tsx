// The agent panel: a column beside the editor, or in agent mode most of the window with the
// conversations, the files, the conversation and the stage side by side. The start screen comes
// over either when asked for.

import { Suspense, useEffect, useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { baseName } from '../../paths';
import { useSettingsStore } from '../../settings/settingsStore';
import { useWorkspaceStore } from '../../stores/workspaceStore';
import { lazyNamed } from '../../workbench/lazyNamed';
import { PRODUCT_NAME } from '../../workbench/title';
import { useConversationStore } from '../conversationStore';
import { pushEditorContext } from '../editorLink';
import { dockedPanelWidth, useAgentLayoutStore } from '../layoutStore';
import { useEditorStore } from '../../stores/editorStore';
import { ConversationBar, ConversationTabs, Sidebar, SidebarToggle } from './ConversationList';
import { Doorstep } from './Doorstep';
import { agentPhase, copilotOnStage, stageShown } from './groups';
import { isOrchestrated } from '../conversation';
import './panel.css';
import '../ConversationView.css';

// Before a conversation shows, the panel is its frame, the tabs and the doorstep. What shows only
// with a folder, a conversation or on request (the kickoff, the conversation with its Markdown and
// diffs, the stage, the cost view, the file column, the start screen) loads the first time it
// shows: an idle window never parses it.
const ConversationView = lazyNamed(() => import('./ConversationView'), 'ConversationView');
const Kickoff = lazyNamed(() => import('./Kickoff'), 'Kickoff');
const ClaudeSessionsList = lazyNamed(() => import('../ClaudeSessionsList'), 'default');
const Stage = lazyNamed(() => import('./Stage'), 'Stage');
const StartScreen = lazyNamed(() => import('./StartScreen'), 'StartScreen');
const CostView = lazyNamed(() => import('../../cost/CostView'), 'default');
const FileTree = lazyNamed(() => import('../../explorer/FileTree'), 'FileTree');

const CONTEXT_AFTER_MS = 250;
export const SIDEBAR_PX = 248;
export const FILES_PX = 260;
export const SPLITTER_PX = 6;
export const SPLIT_RESET = 0.4;

/** The split a pointer at `x` asks for: its share of the grid left after the fixed columns. */
export function splitAt(x: number, gridLeft: number, gridWidth: number, fixed: number): number {
  return (x - gridLeft - fixed) / (gridWidth - fixed - SPLITTER_PX);
}

/** Keeps the agents' view of the editor current while the panel shows. */
function useEditorContextFeed() {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const unsub = useEditorStore.subscribe((s, prev) => {
      if (s.panes === prev.panes && s.activeFilePath === prev.activeFilePath) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void pushEditorContext({ onlyIfChanged: true }), CONTEXT_AFTER_MS);
    });
    return () => {
      unsub();
      if (timer) clearTimeout(timer);
    };
  }, []);
}

/** Agent mode's layout follows the active conversation's phase (the workbench reads its name). */
function useLayoutFollowsPhase() {
  const phase = useConversationStore((s) =>
    agentPhase(
      true,
      s.conversations.find((c) => c.id === s.activeId),
    ),
  );
  const focus = useAgentLayoutStore((s) => s.focusMode);
  useEffect(() => {
    useAgentLayoutStore.getState().followPhase(phase);
  }, [phase, focus]);
}

function useActive() {
  return useConversationStore((s) => s.conversations.find((c) => c.id === s.activeId) ?? null);
}

function ColumnPanel() {
  const layout = useAgentLayoutStore();
  const active = useActive();
  const root = useWorkspaceStore((s) => s.root);
  const width = dockedPanelWidth(layout);
  const onResize = (e: ReactPointerEvent<HTMLDivElement>) => {
    const startX = e.clientX;
    const start = width;
    const move = (ev: PointerEvent) => layout.setWidth(start + (startX - ev.clientX));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return (
    <div className="agent-frame agent-frame--column" style={{ width }}>
      <div
        className="agent-resizer"
        role="separator"
        aria-orientation="vertical"
        title="Drag to resize · double-click to widen"
        onPointerDown={onResize}
        onDoubleClick={layout.toggleWide}
      />
      <div className="agent-column">
        <div className="agent-header">
          <ConversationTabs />
          <span className="header-spacer" />
          <button
            type="button"
            title="Agent mode: the panel narrows while the agent works and widens when it waits on you; the file tree tucks away."
            onClick={layout.enterFocusMode}
          >
            ◧
          </button>
          <button type="button" onClick={layout.toggleWide}>
            {layout.wide ? 'Restore width' : 'Widen'}
          </button>
          <button
            type="button"
            className="menu-icon"
            aria-label="Close Agent"
            title="Close (Ctrl+Shift+A)"
            onClick={layout.closePanel}
          >
            ×
          </button>
        </div>
        {layout.stageCost ? (
          <div className="panel-cost">
            <div className="stage-head">
              <span className="stage-title">Cost of this conversation</span>
              <button type="button" title="Close the cost view" onClick={layout.closeStageCost}>
                ×
              </button>
            </div>
            <Suspense fallback={null}>
              <CostView />
            </Suspense>
          </div>
        ) : active ? (
          <Suspense fallback={null}>
            <ConversationView c={active} />
          </Suspense>
        ) : root ? (
          <Suspense fallback={null}>
            <Kickoff variant="compact" ongoing />
            <ClaudeSessionsList />
          </Suspense>
        ) : (
          <Doorstep />
        )}
      </div>
    </div>
  );
}

function AgentModePanel() {
  const layout = useAgentLayoutStore();
  const active = useActive();
  const root = useWorkspaceStore((s) => s.root);
  const auto = useSettingsStore((s) => s.settings.agentStageAuto === true);
  const sidebarSetting = layout.sidebarOpen;
  const grid = useRef<HTMLDivElement>(null);
  const filesOpen = layout.sideRevealed && !!root;
  const showStage = stageShown({
    onStage: !!layout.stageFile || layout.stageCost || copilotOnStage(layout.stageCopilot, active),
    conversation: active,
    pinned: layout.stagePinned,
    auto,
  });
  const fixed = (sidebarSetting ? SIDEBAR_PX : 0) + (filesOpen ? FILES_PX : 0);
  const conversationCol = showStage
    ? `minmax(320px, ${(layout.stageSplit * 100).toFixed(1)}%)`
    : '1fr';
  const columns = [
    sidebarSetting ? `${SIDEBAR_PX}px` : '',
    filesOpen ? `${FILES_PX}px` : '',
    conversationCol,
    showStage ? `${SPLITTER_PX}px 1fr` : '',
  ]
    .filter(Boolean)
    .join(' ');
  const onSplit = (e: ReactPointerEvent<HTMLDivElement>) => {
    const box = grid.current?.getBoundingClientRect();
    if (!box) return;
    const move = (ev: PointerEvent) =>
      layout.setStageSplit(splitAt(ev.clientX, box.left, box.width, fixed));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    e.preventDefault();
  };
  return (
    <div className="agent-frame agent-frame--mode">
      <div className="agent-mode-header">
        <span className="workspace-name" title={root ? `Workspace: ${baseName(root)}` : undefined}>
          {root ? baseName(root) : PRODUCT_NAME}
        </span>
        {root && (
          <button
            type="button"
            title="Files — click a file to read it beside the conversation (Ctrl+G also works)"
            aria-pressed={filesOpen}
            onClick={layout.toggleSide}
          >
            Files
          </button>
        )}
        {sidebarSetting ? <SidebarToggle /> : <ConversationBar />}
        <button
          type="button"
          title={
            sidebarSetting
              ? 'Show conversations as cards across the top instead of a sidebar (also in Settings → Agents)'
              : 'Show conversations in a sidebar, grouped by what they need (also in Settings → Agents)'
          }
          onClick={() => {
            layout.toggleSidebar();
            void useSettingsStore.getState().save({ agentSidebar: !sidebarSetting });
          }}
        >
          {sidebarSetting ? 'Top bar' : 'Sidebar'}
        </button>
        <button
          type="button"
          aria-pressed={showStage}
          title={
            showStage
              ? 'Hide the stage and give the conversation the room'
              : 'Show the stage: the file the agent opened, the command it is running and its output, as it happens. The conversation shows the same steps.'
          }
          onClick={() => layout.setStageShown(!showStage)}
        >
          Stage
        </button>
        {active && isOrchestrated(active.agentId) && (
          <button
            type="button"
            aria-pressed={layout.stageCopilot}
            title="Show the Copilot page this conversation is driving. It runs either way — this is so you can watch it."
            onClick={() => layout.setStageCopilot(!layout.stageCopilot)}
          >
            {layout.stageCopilot ? 'Hide Copilot' : 'Show Copilot'}
          </button>
        )}
        <button
          type="button"
          title="Settings (Ctrl+,)"
          onClick={() => useSettingsStore.getState().openPanel()}
        >
          ⚙
        </button>
        <button
          type="button"
          title="Switch to the editor workbench. The Agent button in its activity bar, or the ◧ chip in its status bar, brings you back here."
          onClick={layout.leaveFocusMode}
        >
          Editor
        </button>
      </div>
      <div className="agent-grid" ref={grid} style={{ gridTemplateColumns: columns }}>
        {sidebarSetting && <Sidebar />}
        {filesOpen && (
          <div className="agent-files">
            <Suspense fallback={null}>
              <FileTree activePath={layout.stageFile} onOpen={(p) => layout.setStageFile(p)} />
            </Suspense>
          </div>
        )}
        <div className="agent-conversation">
          {active ? (
            <Suspense fallback={null}>
              <ConversationView c={active} />
            </Suspense>
          ) : root ? (
            <Suspense fallback={null}>
              <Kickoff variant="stage" ongoing />
              <ClaudeSessionsList />
            </Suspense>
          ) : (
            <Doorstep />
          )}
        </div>
        {showStage && (
          <>
            <div
              className="stage-splitter"
              role="separator"
              aria-orientation="vertical"
              title="Drag to resize · double-click to reset"
              onPointerDown={onSplit}
              onDoubleClick={() => layout.setStageSplit(SPLIT_RESET)}
            />
            <Suspense fallback={null}>
              <Stage c={active} />
            </Suspense>
          </>
        )}
      </div>
    </div>
  );
}

export default function AgentPanel() {
  const focus = useAgentLayoutStore((s) => s.focusMode);
  const startOpen = useAgentLayoutStore((s) => s.startOpen);
  const startHistory = useAgentLayoutStore((s) => s.startHistory);
  const known = useConversationStore((s) => s.agents);
  useEditorContextFeed();
  useLayoutFollowsPhase();
  useEffect(() => {
    if (known === null) void useConversationStore.getState().loadAgents();
  }, [known]);
  return (
    <>
      {focus ? <AgentModePanel /> : <ColumnPanel />}
      {startOpen && (
        <Suspense fallback={null}>
          <StartScreen historyOpen={startHistory} />
        </Suspense>
      )}
    </>
  );
}
