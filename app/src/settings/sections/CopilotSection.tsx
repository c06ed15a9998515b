import { Hint, SettingToggle } from '../controls';

export default function CopilotSection() {
  return (
    <>
      <SettingToggle
        setting="copilotAutoSend"
        label="Send to Copilot without a preview"
        hint="Off, sending first previews the files, the byte count and what is held back."
      />
      <Hint>
        What goes to Copilot leaves this machine and cannot be un-sent. Open files go as real
        uploads, up to Copilot&apos;s limit of 20 per message; a selection sends just the selection.
        Types Copilot does not take as uploads (plain .ts among them; .tsx is fine) go into the
        message as text. Every send waits until Copilot has finished answering. Files that look like
        they carry a secret are never sent.
      </Hint>
    </>
  );
}
