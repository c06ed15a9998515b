import { SettingToggle } from '../controls';

export default function FilesSection() {
  return (
    <>
      <SettingToggle
        setting="autoSave"
        label="Auto Save"
        hint="Saves a file a second after you stop typing."
      />
      <SettingToggle
        setting="formatOnSave"
        label="Format On Save"
        hint="Files with a language server are formatted by it before they are written."
      />
    </>
  );
}
