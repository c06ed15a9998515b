#pragma once

// The capture folder's files: which paths count as captured (by place alone), and saving or
// previewing one. The page only ever hands back paths the capture commands gave it; anything
// outside the folder is refused before the disk is touched.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "qor/base/outcome.h"

namespace qor::copilot {

// True when `path` lies within `dir` (the folder itself included): every component of `dir`
// equals the component of `path` at the same place, exactly (Linux names keep their case). A
// path holding ".." anywhere is never inside. Lexical: no disk, no links.
bool lies_in_capture_dir(const std::filesystem::path& dir, const std::filesystem::path& path);

// A full path on this system begins with "/".
bool is_full_path(std::string_view text);

inline constexpr std::uintmax_t kPreviewLimit = 2 * 1024 * 1024;

// Copies the captured file `from` into the workspace `root` as `rel`, never over anything that
// is there; answers the destination's full path as the workspace resolver gives it.
base::Outcome<std::string> save_artifact_into_workspace(const std::filesystem::path& dir,
                                                        std::string_view root, std::string_view rel,
                                                        std::string_view from);

// Copies the captured file `from` to the full path `to` the user chose, replacing a file there;
// answers `to`.
base::Outcome<std::string> save_artifact_as(const std::filesystem::path& dir, std::string_view from,
                                            std::string_view to);

// A data URL of the captured image at `path`, or "" when it is no image or is over the limit.
base::Outcome<std::string> artifact_preview(const std::filesystem::path& dir,
                                            std::string_view path);

}  // namespace qor::copilot
