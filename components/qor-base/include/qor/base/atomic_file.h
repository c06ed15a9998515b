#pragma once

// Whole-file writes that never leave a cut file behind: the bytes go to a temporary sibling in
// the same folder, are flushed with fsync, and the sibling is renamed over the target; the
// folder is flushed afterwards so the rename itself survives a crash. Until the rename the old
// content stays intact, whatever fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qor::base {

// The mode of files that hold credentials (settings.json, key files, tokens).
inline constexpr unsigned kCredentialFileMode = 0600;

// Writes `bytes` as the whole content of `path`. The folder must exist.
//
// Mode: when `mode` is given the file gets exactly that mode; otherwise an existing target keeps
// its mode, and a new file gets 0666 less the umask (as an ordinary create would).
// A link at `path` is replaced by the new file, not followed.
//
// The temporary sibling has a short name of its own (kAtomicTempPrefix, 16 random hex digits,
// ".tmp") whatever the target's name, so every legal name can be written.
//
// Gives nothing on success, else one sentence naming the file and the operating system's
// description ("... (os error N)"). Safe to call from any thread; callers that write the same
// file from several threads serialise those calls themselves (the last rename wins).
std::optional<std::string> write_file_atomic(const std::filesystem::path& path,
                                             std::string_view bytes,
                                             std::optional<unsigned> mode = std::nullopt);

// The start of every temporary sibling's name.
inline constexpr std::string_view kAtomicTempPrefix = ".qor-write-";

// The whole content of `path`, or the error text ("<message> (os error N)") through `error`.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error);

// read_file for a file that must hold text: content that is not valid UTF-8 gives nothing with
// the error text "stream did not contain valid UTF-8".
std::optional<std::string> read_utf8_file(const std::filesystem::path& path, std::string* error);

}  // namespace qor::base
