#pragma once

// What may leave the machine for Copilot: the checks before a workspace file is staged as text
// and before files are handed to the page's upload control, and the staged copy itself. Every
// refusal names the path; nothing is sent or written once a check refuses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/outcome.h"

namespace qor::copilot {

inline constexpr std::uintmax_t kStagingLimit = 4194304;
inline constexpr std::size_t kAttachLimit = 20;

// src/app/notes.md gives src__app__notes.md.txt.
std::string staged_file_name(std::string_view rel);

// The header naming the real path, the separator line, then the file's text unchanged.
std::string staged_file_text(std::string_view rel, std::string_view text);

struct StagedFile {
  std::string path;  // the staged copy
  std::string rel;   // the normalised relative path
  std::uint64_t chars = 0;
  std::uint64_t bytes = 0;
};

// {"path":..,"rel":..,"chars":..,"bytes":..}
std::string staged_file_json(const StagedFile& staged);

// Stages `rel` of the workspace folder `root` into `capture_dir`/staged. `root` must be the
// window's open workspace `open_workspace` (the same folder once links are resolved) and `rel`
// must resolve inside it with links that stay inside; the secret test runs on `rel` as given and
// on where it leads.
base::Outcome<StagedFile> stage_upload(const std::filesystem::path& capture_dir,
                                       const std::optional<std::filesystem::path>& open_workspace,
                                       std::string_view root, std::string_view rel);

// Where attached files may come from: the open workspace (none when no folder is open), the
// capture folder (empty when it could not be had: then it allows nothing), and the files the user
// picked in the program's own file dialog.
struct AttachSources {
  std::optional<std::filesystem::path> workspace;
  std::filesystem::path capture_dir;
  std::set<std::string> user_picked;
};

// Nothing when `paths` may be handed to the page, else the sentence that refuses them.
std::optional<std::string> check_attach_paths(const std::vector<std::string>& paths,
                                              const AttachSources& sources);

}  // namespace qor::copilot
