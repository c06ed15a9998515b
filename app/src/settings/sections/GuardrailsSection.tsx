import { GUARDRAIL_ROWS, type GuardrailRow } from '../guardrailTable';
import { readGuardrails } from '../settingsRecord';
import { Hint, SettingToggle, Toggle, saveSetting, useSetting } from '../controls';

function GuardrailToggles({ rows }: { rows: readonly GuardrailRow[] }) {
  const guardrails = readGuardrails(useSetting('agentGuardrails'));
  return (
    <>
      {rows.map((row) => (
        <Toggle
          key={row.key}
          label={row.label}
          hint={row.hint}
          checked={guardrails[row.key]}
          onChange={(on) => saveSetting({ agentGuardrails: { ...guardrails, [row.key]: on } })}
        />
      ))}
    </>
  );
}

export default function GuardrailsSection() {
  return (
    <>
      <p className="settings-intro">
        What an agent may do without asking you first. New conversations start with these; each
        conversation can change its own from the Guardrails button beside the message box.
      </p>
      <h4>Files</h4>
      <GuardrailToggles rows={GUARDRAIL_ROWS.filter((r) => r.group === 'files')} />
      <h4>Ask every time, even with auto-run on</h4>
      <Hint>
        Off, a command of that kind is treated like any other: asked once, unless auto-run is on or
        you allowed commands for the conversation.
      </Hint>
      <GuardrailToggles rows={GUARDRAIL_ROWS.filter((r) => r.group === 'commands')} />
      <h4>Edits</h4>
      <SettingToggle
        setting="agentBackupEdits"
        label="Keep a .bak of every file an agent edits"
        absent
        hint={
          <>
            Before an agent&apos;s edit replaces a file, the original is copied to{' '}
            <code>&lt;name&gt;.bak</code> beside it — one per file, overwritten each time. Reviewing
            a diff catches what you notice; this catches what you didn&apos;t.
          </>
        }
      />
    </>
  );
}
