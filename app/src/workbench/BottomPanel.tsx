import { useState, type PointerEvent as ReactPointerEvent } from 'react';
import { usePanelStore, type PanelMode } from '../stores/panelStore';
import { useSettingsStore } from '../settings/settingsStore';
import { useProblemsStore } from '../problems/problemsStore';
import { Slot, type SlotName } from './slots';
import { followPointer } from './drag';

interface ModeTab {
  mode: PanelMode;
  label: string;
  title?: string;
  errors?: number;
  warnings?: number;
}

/** The Problems tab's label: the total of errors and warnings follows it when there are any. */
function problemsLabel(errors: number, warnings: number): string {
  const total = errors + warnings;
  return total > 0 ? `Problems (${total})` : 'Problems';
}

const CONTENT: Record<PanelMode, SlotName> = {
  terminal: 'terminal',
  problems: 'problems',
  devlog: 'devlog',
  copilot: 'copilotDiagnostics',
  cost: 'cost',
};

export function BottomPanel() {
  const { panelOpen, panelHeight, panelMode, setPanelMode, setPanelHeight } = usePanelStore();
  const devLog = useSettingsStore((s) => s.settings.devLog);
  const errors = useProblemsStore((s) => s.errorCount);
  const warnings = useProblemsStore((s) => s.warningCount);
  // The panel's views load on first open (terminals pull in a large chunk) and then stay mounted
  // while the panel is closed, so terminals keep their emulators across toggles.
  const [everOpened, setEverOpened] = useState(panelOpen);
  if (panelOpen && !everOpened) setEverOpened(true);

  const tabs: ModeTab[] = [
    { mode: 'terminal', label: 'Terminal' },
    { mode: 'problems', label: problemsLabel(errors, warnings), errors, warnings },
    ...(devLog ? [{ mode: 'devlog' as const, label: 'Dev Log' }] : []),
    {
      mode: 'copilot',
      label: 'Copilot',
      title: 'What the Copilot pane can see on the page right now',
    },
    {
      mode: 'cost',
      label: 'Cost',
      title: 'What the open conversation has spent, per participant and per turn',
    },
  ];

  const onResizeDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    const startHeight = panelHeight;
    // Dragging up makes the panel taller.
    followPointer(e, (_dx, dy) => setPanelHeight(startHeight - dy));
  };

  return (
    <section
      className={`terminal-panel${panelOpen ? '' : ' closed'}`}
      style={panelOpen ? { height: panelHeight } : undefined}
      aria-label="Panel"
      aria-hidden={!panelOpen}
    >
      {everOpened && (
        <>
          <div
            className="panel-resize"
            onPointerDown={onResizeDown}
            role="separator"
            aria-orientation="horizontal"
          />
          <div className="panel-header">
            <div className="panel-modes" role="tablist">
              {tabs.map((t) => (
                <button
                  key={t.mode}
                  role="tab"
                  aria-selected={panelMode === t.mode}
                  className={`panel-mode${panelMode === t.mode ? ' active' : ''}`}
                  title={t.title}
                  onClick={() => setPanelMode(t.mode)}
                >
                  {t.label}
                  {!!t.errors && (
                    <span className="panel-badge errors" title="Errors">
                      {t.errors}
                    </span>
                  )}
                  {!!t.warnings && (
                    <span className="panel-badge warnings" title="Warnings">
                      {t.warnings}
                    </span>
                  )}
                </button>
              ))}
            </div>
            {panelMode === 'terminal' && <Slot name="terminalTabs" />}
          </div>
          <div className="panel-body">
            <Slot name={CONTENT[panelMode]} placeholder={<div className="panel-empty" />} />
          </div>
        </>
      )}
    </section>
  );
}
