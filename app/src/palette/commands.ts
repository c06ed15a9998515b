// The palette's named commands, in the order it lists them, then one reopen entry per closed
// scratch buffer. The shortcut column only labels the key; the keys themselves are bound by the
// frame's shortcut table.

import { diag, mirror } from '../ipc/commands';
import { checkForUpdates } from '../update/updateCheck';
import { useWhatsNewStore } from '../whatsnew/whatsNewStore';
import { errorText } from '../ipc/bridge';
import { logEvent, logFailure } from '../ipc/devlog';
import { useAgentLayoutStore } from '../stores/agentStore';
import { useCopilotStore } from '../stores/copilotStore';
import { activeTab, useEditorStore } from '../stores/editorStore';
import { usePanelStore } from '../stores/panelStore';
import { useViewStore } from '../stores/viewStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { useSettingsStore } from '../settings/settingsStore';
import { newTerminal } from '../terminal/terminals';
import {
  closeFolder,
  newScratch,
  newWindow,
  openProblems,
  pickAndOpenFolder,
  saveActiveAs,
  splitActiveEditor,
} from '../workbench/actions';
import { PRODUCT_NAME } from '../workbench/title';
import { closedScratches, reopenScratch } from './scratchEntries';
import { runLaterAction } from './laterActions';
import { useBlameStore } from '../editor/blameStore';
import { isScratchPath } from '../editor/scratchPath';

export interface PaletteCommand {
  id: string;
  label: string;
  shortcut?: string;
  action(): void | Promise<void>;
}

const views = () => useViewStore.getState();
const editor = () => useEditorStore.getState();

function toggleTerminalMode(): void {
  const panel = usePanelStore.getState();
  if (panel.panelOpen && panel.panelMode === 'terminal') panel.togglePanel();
  else panel.setPanelMode('terminal');
}

function closeActive(): void {
  const tab = activeTab(editor());
  if (tab) editor().requestClose(tab.path, editor().activePane);
}

function toggleWordWrap(): Promise<void> {
  const settings = useSettingsStore.getState();
  return settings
    .save({ wordWrap: !settings.settings.wordWrap })
    .catch(logFailure('settings', 'save word wrap'));
}

function openTerminal(): Promise<void> {
  return newTerminal({ cols: 120, rows: 30 }).catch((e) =>
    logEvent('terminal', 'error', `could not start a terminal: ${errorText(e)}`),
  );
}

function copilotDiagnostics(): void {
  useAgentLayoutStore.getState().leaveFocusMode();
  usePanelStore.getState().openCopilotDiagnostics();
}

async function captureReport(): Promise<void> {
  try {
    const answer = (await diag.capture()) as { report?: unknown } | string | null;
    const path = typeof answer === 'string' ? answer : String(answer?.report ?? '');
    logEvent('app', 'info', `report saved: ${path}`);
  } catch (e) {
    logEvent('app', 'error', `report failed: ${errorText(e)}`);
  }
}

function restart(mode: 'diagnose' | 'safe'): Promise<void> {
  return diag.restart(mode).then(
    () => undefined,
    (e) => logEvent('app', 'error', `restart failed: ${errorText(e)}`),
  );
}

function refreshMirror(): Promise<void> | void {
  const root = useWorkspaceStore.getState().root;
  if (!root) return logEvent('mirror', 'warn', 'mirror refresh needs an open folder');
  return mirror
    .refresh(root)
    .then(() => undefined)
    .catch((e) => logEvent('mirror', 'error', `mirror refresh failed: ${errorText(e)}`));
}

/** Blame beside the active tab's lines, or off again; scratch buffers have no history. */
function toggleBlame(): void {
  const tab = activeTab(useEditorStore.getState());
  if (!tab || isScratchPath(tab.path)) return logEvent('vcs', 'warn', 'blame needs an open file');
  useBlameStore.getState().toggle(tab.path);
}

function later(id: string, label: string): PaletteCommand {
  return { id, label, action: () => runLaterAction(id, label) };
}

export function namedCommands(): PaletteCommand[] {
  return [
    {
      id: 'workspace.open',
      label: 'Open Folder...',
      shortcut: 'Ctrl+O',
      action: pickAndOpenFolder,
    },
    { id: 'window.new', label: 'New Window', shortcut: 'Ctrl+Shift+N', action: newWindow },
    { id: 'workspace.close', label: 'Close Folder', action: closeFolder },
    {
      id: 'go.file',
      label: 'Go to File...',
      shortcut: 'Ctrl+G',
      action: () => views().openSearch('files'),
    },
    {
      id: 'go.search',
      label: 'Search in Workspace',
      shortcut: 'Ctrl+Shift+F',
      action: () => views().openSearch('content'),
    },
    {
      id: 'view.terminal',
      label: 'View: Toggle Terminal',
      shortcut: 'Ctrl+`',
      action: toggleTerminalMode,
    },
    {
      id: 'view.problems',
      label: 'View: Problems Panel',
      shortcut: 'Ctrl+Shift+M',
      action: openProblems,
    },
    {
      id: 'view.vcs',
      label: 'View: Source Control',
      shortcut: 'Ctrl+Shift+G',
      action: () => views().openVcs(),
    },
    { id: 'git.toggleBlame', label: 'Git: Toggle Blame', action: toggleBlame },
    {
      id: 'view.debug',
      label: 'View: Run & Debug',
      shortcut: 'F5',
      action: () => views().openDebug(),
    },
    {
      id: 'view.settings',
      label: 'Preferences: Open Settings',
      shortcut: 'Ctrl+,',
      action: () => useSettingsStore.getState().openPanel(),
    },
    {
      id: 'editor.splitEditor',
      label: 'View: Split Editor',
      shortcut: 'Ctrl+\\',
      action: splitActiveEditor,
    },
    { id: 'editor.closeSplit', label: 'View: Close Split', action: () => editor().closeSplit() },
    {
      id: 'file.newScratch',
      label: 'File: New Scratch File',
      shortcut: 'Ctrl+N',
      action: newScratch,
    },
    {
      id: 'file.saveAs',
      label: 'File: Save As...',
      shortcut: 'Ctrl+Shift+S',
      action: saveActiveAs,
    },
    {
      id: 'editor.saveAll',
      label: 'File: Save All',
      action: () => editor().saveAll().catch(logFailure('editor', 'save all files')),
    },
    { id: 'editor.wordWrap', label: 'View: Toggle Word Wrap', action: toggleWordWrap },
    { id: 'editor.closeActive', label: 'File: Close Active Editor', action: closeActive },
    { id: 'terminal.new', label: 'Terminal: New Terminal', action: openTerminal },
    {
      id: 'copilot.open',
      label: 'Copilot: Open Panel',
      action: () => useCopilotStore.getState().openPane(),
    },
    {
      id: 'copilot.close',
      label: 'Copilot: Close',
      action: () => useCopilotStore.getState().closePane(),
    },
    later('copilot.send', 'Copilot: Send File or Selection...'),
    { id: 'copilot.diagnostics', label: 'Copilot: Diagnostics', action: copilotDiagnostics },
    { id: 'diag.capture', label: 'Diagnostics: Capture a Report Now', action: captureReport },
    {
      id: 'diag.reveal',
      label: 'Diagnostics: Show the Reports Folder',
      action: () =>
        diag.reveal().then(
          () => undefined,
          () => undefined,
        ),
    },
    {
      id: 'diag.restart.diagnose',
      label: 'Diagnostics: Restart This Window with Diagnostics',
      action: () => restart('diagnose'),
    },
    {
      id: 'diag.restart.safe',
      label: 'Diagnostics: Restart This Window in Safe Mode',
      action: () => restart('safe'),
    },
    later('mirror.setup', 'Mirror: Set Up Copying This Project to OneDrive...'),
    later('mirror.status', 'Mirror: Show Status and What Was Held Back'),
    { id: 'mirror.refresh', label: 'Mirror: Refresh Now', action: refreshMirror },
    later('mirror.pull', 'Mirror: Pull From Mirror... (shows a diff first)'),
    { id: 'help.about', label: `Help: About ${PRODUCT_NAME}`, action: () => views().openAbout() },
    {
      id: 'help.whatsNew',
      label: "Help: What's New",
      action: () => useWhatsNewStore.getState().openDialog(),
    },
    { id: 'app.checkUpdates', label: 'Help: Check for Updates', action: checkForUpdates },
  ];
}

/** The named commands, then a reopen entry for each closed scratch buffer. */
export function paletteCommands(): PaletteCommand[] {
  return [
    ...namedCommands(),
    ...closedScratches().map((b) => ({
      id: `scratch.reopen.${b.id}`,
      label: `Scratch: Reopen ${b.name}`,
      action: () => reopenScratch(b.id),
    })),
  ];
}

export type PaletteQuery =
  | { kind: 'line'; line: number }
  | { kind: 'lineHint' }
  | { kind: 'commands'; commands: PaletteCommand[] };

/** What the palette lists for the typed text. */
export function readQuery(text: string, commands: readonly PaletteCommand[]): PaletteQuery {
  if (text.startsWith(':')) {
    const rest = text.slice(1).trim();
    const n = /^\d+$/.test(rest) ? Number(rest) : NaN;
    return n > 0 && Number.isSafeInteger(n) ? { kind: 'line', line: n } : { kind: 'lineHint' };
  }
  const words = text.trim().toLowerCase().split(/\s+/).filter(Boolean);
  return {
    kind: 'commands',
    commands: commands.filter((c) => {
      const label = c.label.toLowerCase();
      return words.every((w) => label.includes(w));
    }),
  };
}
