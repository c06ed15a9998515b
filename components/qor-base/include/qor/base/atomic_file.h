#pragma once

// Whole-file writes that never leave a cut file behind: the bytes go to a temporary sibling in
// the same folder, are flushed with fsync, and the sibling is renamed over the target; the
// folder is flushed afterwards so the rename itself survives a crash. Until the rename the old
// content stays intact, whatever fails.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/fd_io.h"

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

// write_file_atomic into the folder held open as `folder` (a descriptor of a folder the caller
// checked), so the write lands where the check looked whatever happens to the folder's path
// meanwhile. `name` is one name in that folder; `path` is only shown in the error sentence.
std::optional<std::string> write_file_atomic_in(int folder, const std::string& name,
                                                std::string_view bytes,
                                                const std::filesystem::path& path,
                                                std::optional<unsigned> mode = std::nullopt);

// write_file_atomic_in for a name that must stay as it is when taken: the sibling is moved into
// place with renameat2(RENAME_NOREPLACE), so an entry already there (a dangling link included, or
// one that appeared a moment ago) is never replaced. `*existed` tells which happened; a taken
// name is not a failure. A new file gets 0666 less the umask.
std::optional<std::string> write_new_file_atomic_in(int folder, const std::string& name,
                                                    std::string_view bytes,
                                                    const std::filesystem::path& path,
                                                    bool* existed);

// write_file_atomic for the program's own store files (settings.json and the other stores), which
// the user may have arranged by hand:
// - a link at `path` (or a chain of them) is followed: the file it names is replaced, through a
//   temporary sibling beside that file, and the link stays;
// - an existing file that this process may not write (its mode as the process's own rights see
//   it, for example one the user made read-only) is not replaced around its mode by the rename:
//   the write fails with "could not write <path>: Permission denied (os error 13)";
// - before writing, it sweeps the folder it writes in of the temporary siblings that writes killed
//   before their rename left there: those last changed more than a minute ago (a write still
//   running, in this process or another, changes or renames its sibling well within that). A
//   caller that writes many files into one folder and sweeps it itself says so with `stale`.
enum class StaleTemps { kSweep, kCallerSweeps };
std::optional<std::string> write_store_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes,
                                                   std::optional<unsigned> mode = std::nullopt,
                                                   StaleTemps stale = StaleTemps::kSweep);

// The start of every temporary sibling's name.
inline constexpr std::string_view kAtomicTempPrefix = ".qor-write-";

// The whole content of the regular file `path` (links followed), or the error text through
// `error`: "<message> (os error N)", kNotRegularFileText for a device, FIFO or socket (never
// opened in a way that waits or reads without end), too_large_text for more than `max_bytes`.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error,
                                     std::size_t max_bytes = kNoReadLimit);

// read_file for a file that must hold text: content that is not valid UTF-8 gives nothing with
// the error text "stream did not contain valid UTF-8".
std::optional<std::string> read_utf8_file(const std::filesystem::path& path, std::string* error,
                                          std::size_t max_bytes = kNoReadLimit);

inline constexpr std::string_view kNotRegularFileText =
    "Not a regular file: devices, FIFOs and sockets are not read.";

}  // namespace qor::base
