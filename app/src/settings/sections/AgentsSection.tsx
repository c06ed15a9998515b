import { useEffect } from 'react';
import { RELIANCE_STOPS, relianceStop } from '../../agent/relianceStops';
import { claudeCatalog } from '../claudeCatalog';
import { Field, Hint, SettingToggle, saveSetting, useSetting } from '../controls';
import ProjectPrePrompt from '../ProjectPrePrompt';
import ProjectMemorySettings from '../ProjectMemorySettings';

export const CONTEXT_CAPS: readonly [number, string][] = [
  [100000, '100k tokens — cheapest, compacts most often'],
  [150000, '150k tokens — recommended'],
  [250000, '250k tokens'],
  [400000, '400k tokens'],
  [0, 'Claude Code default — compacts only near the model window'],
];

function Defaults() {
  const catalog = claudeCatalog();
  const view = catalog.useView();
  const model = useSetting('agentModel');
  const effort = useSetting('agentEffort');
  // Opening Settings asks for the list when none has been asked for yet.
  useEffect(() => {
    if (!view.asked) catalog.refresh(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const models = view.models.some((m) => m.id === model)
    ? view.models
    : [...view.models, { id: model, label: `${model} — not offered now` }];
  const efforts = view.efforts.some((e) => e.id === effort)
    ? view.efforts
    : [...view.efforts, { id: effort, label: `${effort} — not offered now` }];
  return (
    <>
      <h4>Defaults</h4>
      <SettingToggle
        setting="agentFirst"
        label="Agent first"
        absent
        hint="At launch the window opens in agent mode with the conversation in front; Ctrl+Shift+A talks to the docked panel from anywhere."
      />
      <Field label="Default model">
        {(id) => (
          <select
            id={id}
            className="settings-input"
            value={model}
            onChange={(e) => saveSetting({ agentModel: e.target.value })}
          >
            {models.map((m) => (
              <option key={m.id} value={m.id}>
                {m.hint ? `${m.label} — ${m.hint}` : m.label}
              </option>
            ))}
          </select>
        )}
      </Field>
      <Field label="Default effort">
        {(id) => (
          <select
            id={id}
            className="settings-input"
            value={effort}
            onChange={(e) => saveSetting({ agentEffort: e.target.value })}
          >
            {efforts.map((e) => (
              <option key={e.id} value={e.id}>
                {e.label}
              </option>
            ))}
          </select>
        )}
      </Field>
      <Hint>
        New Claude Code conversations start with this model and effort; each can change its own.
      </Hint>
      <div className="settings-status">
        {view.status}{' '}
        {!view.busy && <button onClick={() => catalog.refresh(true)}>Ask again</button>}
      </div>
    </>
  );
}

function PrePrompts() {
  const on = useSetting('agentPrePromptOn') !== false;
  const text = useSetting('agentPrePrompt');
  return (
    <>
      <h4>Pre-prompts</h4>
      <SettingToggle
        setting="agentPrePromptOn"
        label="Send pre-prompts with every new conversation"
        absent
        hint="Sent before your first message: the one for every project, then this project's own."
      />
      {on && (
        <>
          <div className="settings-row">
            <label className="settings-label" htmlFor="setting-pre-prompt">
              Every project
            </label>
            <textarea
              id="setting-pre-prompt"
              className="settings-input"
              rows={3}
              aria-label="Pre-prompt for every project"
              placeholder="e.g. Keep a ticket in Velk for the work, and comment on it as you go."
              value={typeof text === 'string' ? text : ''}
              onChange={(e) => saveSetting({ agentPrePrompt: e.target.value })}
            />
            <Hint>
              What holds wherever you work: how to work, not what to read. Kept on this machine.
            </Hint>
          </div>
          <ProjectPrePrompt />
        </>
      )}
    </>
  );
}

function Reliance() {
  const stop = relianceStop(useSetting('claudeReliance'));
  return (
    <>
      <h4>Tolvar</h4>
      <Field label="How much to lean on Claude" id="setting-claude-reliance">
        {(id) => (
          <input
            id={id}
            type="range"
            min={0}
            max={RELIANCE_STOPS.length - 1}
            step={1}
            value={stop.stop}
            aria-valuetext={stop.name}
            list="reliance-stops"
            onChange={(e) => saveSetting({ claudeReliance: Number(e.target.value) })}
          />
        )}
      </Field>
      <div className="settings-stops" aria-hidden="true">
        {RELIANCE_STOPS.map((s) => (
          <span key={s.stop} className={s.stop === stop.stop ? 'active' : ''}>
            {s.name}
          </span>
        ))}
      </div>
      <Hint>
        <b>{stop.name}</b>: {stop.line}
      </Hint>
    </>
  );
}

export default function AgentsSection() {
  const cap = useSetting('agentContextCap');
  const capShown = CONTEXT_CAPS.some(([v]) => v === cap) ? cap : 150000;
  return (
    <>
      <Defaults />
      <PrePrompts />
      <h4>Project memory</h4>
      <ProjectMemorySettings />
      <h4>Agent Mode layout</h4>
      <SettingToggle
        setting="agentSidebar"
        label="Conversations in a sidebar"
        hint="Lists the conversations down the side of the agent panel instead of in a menu."
      />
      <SettingToggle
        setting="agentStageAuto"
        label="Open the stage by itself while an agent works"
        hint="Shows the files and commands an agent touches as it works, and hides them when it is done."
      />
      <h4>Claude Code</h4>
      <SettingToggle
        setting="claudeAutoUpdate"
        label="Update Claude Code before a conversation"
        absent
        hint="An update runs at most every six hours, and ten minutes after a failed one."
      />
      <Field label="Claude session size">
        {(id) => (
          <select
            id={id}
            className="settings-input"
            value={String(capShown)}
            onChange={(e) => saveSetting({ agentContextCap: Number(e.target.value) })}
          >
            {CONTEXT_CAPS.map(([v, label]) => (
              <option key={v} value={String(v)}>
                {label}
              </option>
            ))}
          </select>
        )}
      </Field>
      <Reliance />
      <h4>Debugging</h4>
      <SettingToggle setting="agentStepDebug" label="Show who each step went to, and when" />
    </>
  );
}
