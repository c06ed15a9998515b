#pragma once

// settings.json in the application-data folder: where it lies, loading it, saving a record.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "settings/settings.h"

namespace qor::shell {

// The credential protection of the current user's application-data folder.
std::unique_ptr<CredentialCodec> user_credential_codec();

// The application-data folder joined with "settings.json".
std::filesystem::path settings_file_path();

// The record in `file`, or nothing: absent (silently), unreadable or refused by the reader (one
// warning under "state" each time). Strings met in a refused file are elided from the warning:
// a secret typed into the wrong key must not reach the log.
std::optional<Settings> settings_load(const std::filesystem::path& file,
                                      const CredentialCodec& credentials);
std::optional<Settings> settings_load(const std::filesystem::path& file);

// Writes `settings` as the whole of `file` (pretty, credentials protected, mode 0600) through a
// temporary sibling and a rename, creating the folder (0700) when missing. All saves of the process
// are serialised. A file that is not a settings record is first kept as settings.json.invalid
// (warned); a link is written through and a file the user may not write is refused
// (json_store_save). Gives nothing on success, else the system's description of the failure.
std::optional<std::string> settings_save(const std::filesystem::path& file,
                                         const Settings& settings,
                                         const CredentialCodec& credentials);
// The same to settings_file_path() with the user's credential protection.
std::optional<std::string> settings_save(const Settings& settings);

}  // namespace qor::shell
