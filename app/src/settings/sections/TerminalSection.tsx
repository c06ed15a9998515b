import { useEffect, useState } from 'react';
import { pty, type DefaultShell } from '../../ipc/commands';
import { useSettingsStore } from '../settingsStore';
import { Field, Hint, SettingToggle, useSetting } from '../controls';

export function shellSourceText(source: string): string {
  if (source === 'override') return 'your override';
  if (source === 'qxs') return 'the Rookar Shell';
  return 'the OS shell — no qxs was found on this install';
}

/** "In use now: …", asked again each time the override has been saved; nothing on failure. */
function ShellInUse({ saves }: { saves: number }) {
  const [shell, setShell] = useState<DefaultShell | null>(null);
  useEffect(() => {
    let alive = true;
    pty.defaultShell().then(
      (found) => alive && setShell(found ?? null),
      () => alive && setShell(null),
    );
    return () => {
      alive = false;
    };
  }, [saves]);
  if (!shell?.path) return null;
  return (
    <div className="settings-status" data-testid="shell-in-use">
      In use now: {shell.path} ({shellSourceText(shell.source)}).
    </div>
  );
}

export default function TerminalSection() {
  const shell = useSetting('shell');
  // The desktop program answers from the record it holds, so the line is asked for once the
  // override has been written (or the write failed).
  const [saves, setSaves] = useState(0);
  const saveShell = (text: string) => {
    const done = () => setSaves((n) => n + 1);
    useSettingsStore
      .getState()
      .save({ shell: text === '' ? null : text })
      .then(done, done);
  };
  return (
    <>
      <SettingToggle
        setting="devLog"
        label="Dev Log tab"
        hint="Shows the Dev Log beside the terminals in the bottom panel."
      />
      <Field
        label="Shell Override"
        hint={
          <>
            Blank uses the Rookar Shell (qxs) when this install has it, else your $SHELL, then your
            account&apos;s login shell, then /bin/sh. A path such as /bin/bash or /usr/bin/zsh
            overrides it. The override also runs the commands an agent issues; blank keeps those on
            sh.
          </>
        }
      >
        {(id) => (
          <input
            id={id}
            className="settings-input"
            placeholder="Default: Rookar Shell (qxs)"
            spellCheck={false}
            value={shell ?? ''}
            onChange={(e) => saveShell(e.target.value)}
          />
        )}
      </Field>
      <ShellInUse saves={saves} />
      <Hint>New terminals use the shell shown above; open terminals keep theirs.</Hint>
    </>
  );
}
