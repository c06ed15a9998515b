// Where the views of later features plug into the frame. A view is a module with a default-exported
// component (no props; it reads its stores) at the path its slot names below. When the file exists
// the frame loads it lazily, in its own chunk, the first time the slot shows; until then the slot
// shows the frame's placeholder. Adding a view therefore needs no change to the frame. Views take
// no props except where the slot says so (the editor pane gets its index).

import { Component, lazy, Suspense, type ComponentType, type ReactNode } from 'react';
import { laterSideStarted } from './laterSide';

// A view reads its props by name; the slot passes them through as given.
type View = ComponentType<Record<string, unknown>>;
type ViewModule = { default: View };

// One literal list, as the bundler needs it; files that do not exist simply give no entry.
const modules = import.meta.glob<ViewModule>([
  '../explorer/ExplorerView.tsx',
  '../editor/EditorPane.tsx',
  '../agent/AgentStatusLine.tsx',
  '../agent/AgentKickoff.tsx',
  '../terminal/TerminalTabs.tsx',
  '../terminal/TerminalPanel.tsx',
  '../problems/ProblemsView.tsx',
  '../devlog/DevLogView.tsx',
  '../copilot/CopilotDiagnosticsView.tsx',
  '../cost/CostView.tsx',
  '../search/SearchOverlay.tsx',
  '../vcs/SourceControlView.tsx',
  '../debug/RunDebugView.tsx',
  '../palette/CommandPalette.tsx',
  '../settings/SettingsOverlay.tsx',
  '../about/AboutDialog.tsx',
  '../agent/panel/AgentPanel.tsx',
  '../copilot/CopilotColumn.tsx',
  '../vcs/BranchStatus.tsx',
  '../mirror/MirrorBadge.tsx',
  '../cost/CostBadge.tsx',
  '../problems/ProblemCounts.tsx',
  '../editor/LspStatus.tsx',
  '../editor/ReferencesPanel.tsx',
]);

export const SLOT_FILES = {
  /** The explorer column's body: the folder tree. */
  explorer: '../explorer/ExplorerView.tsx',
  /** One editor pane with its tabs, props {pane: 0 | 1}; shown only while the pane has tabs. */
  editorPane: '../editor/EditorPane.tsx',
  /** Above the panes in agent focus mode. */
  agentStatusLine: '../agent/AgentStatusLine.tsx',
  /** Pane 0's placeholder with a folder open and agentFirst on. */
  agentKickoff: '../agent/AgentKickoff.tsx',
  /** The bottom panel's header strip in terminal mode: "⚡ Rookar", the tabs, close and "+". */
  terminalTabs: '../terminal/TerminalTabs.tsx',
  /** The bottom panel's body in terminal mode: the terminal views (or "New Terminal"). */
  terminal: '../terminal/TerminalPanel.tsx',
  problems: '../problems/ProblemsView.tsx',
  devlog: '../devlog/DevLogView.tsx',
  copilotDiagnostics: '../copilot/CopilotDiagnosticsView.tsx',
  cost: '../cost/CostView.tsx',
  search: '../search/SearchOverlay.tsx',
  vcs: '../vcs/SourceControlView.tsx',
  debug: '../debug/RunDebugView.tsx',
  palette: '../palette/CommandPalette.tsx',
  settings: '../settings/SettingsOverlay.tsx',
  about: '../about/AboutDialog.tsx',
  /** The agent panel's body: the conversations, or agent mode with its stage. */
  agentPanel: '../agent/panel/AgentPanel.tsx',
  copilotColumn: '../copilot/CopilotColumn.tsx',
  /** Status bar items, in their places left to right. */
  statusBranch: '../vcs/BranchStatus.tsx',
  mirrorBadge: '../mirror/MirrorBadge.tsx',
  costBadge: '../cost/CostBadge.tsx',
  problemCounts: '../problems/ProblemCounts.tsx',
  lspStatus: '../editor/LspStatus.tsx',
  /** The references panel; it shows itself while its store is open. */
  references: '../editor/ReferencesPanel.tsx',
} as const;

export type SlotName = keyof typeof SLOT_FILES;

// The agent side's views drive sessions whose events only the later side hears, and the cost views
// show what a conversation spent: they show once the later side has started (laterSide.ts), a
// moment after the first paint, and their modules stay out of the frame's start.
const LATER_SIDE_VIEW = /^\.\.\/(agent|copilot|cost)\//;

/** Whether the view at `file` (a SLOT_FILES path) waits for the later side. */
export function waitsForLaterSide(file: string): boolean {
  return LATER_SIDE_VIEW.test(file);
}

const views = new Map<SlotName, View>();
for (const [name, file] of Object.entries(SLOT_FILES) as [SlotName, string][]) {
  const load = modules[file];
  if (!load) continue;
  views.set(name, lazy(waitsForLaterSide(file) ? () => laterSideStarted().then(load) : load));
}

export function slotFilled(name: SlotName): boolean {
  return views.has(name);
}

class SlotBoundary extends Component<{ name: string; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    console.error(`view ${this.props.name} failed --`, error);
  }
  render() {
    if (this.state.failed)
      return (
        <div className="slot-failed">
          This view stopped working. Reload the window to try again.
        </div>
      );
    return this.props.children;
  }
}

/** Shows the view plugged into `name`, or `placeholder` while there is none (or while it loads). */
export function Slot({
  name,
  placeholder = null,
  props = {},
}: {
  name: SlotName;
  placeholder?: ReactNode;
  props?: Record<string, unknown>;
}) {
  const Found = views.get(name);
  if (!Found) return <>{placeholder}</>;
  return (
    <SlotBoundary name={name}>
      <Suspense fallback={placeholder}>
        <Found {...props} />
      </Suspense>
    </SlotBoundary>
  );
}
