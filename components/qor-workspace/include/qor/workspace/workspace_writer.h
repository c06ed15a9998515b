#pragma once

// Writing into the user's opened folder, where anyone may have planted a link: every file written,
// folder made and name removed goes through a descriptor of a folder checked to lie within the
// root, so no link can carry the change outside it. Relative links whose whole way stays within
// the root are followed; a link that leads out of it (or nowhere), and any absolute link, fails
// the change with "path escapes the workspace root: " and the path. Files are written to a
// temporary sibling in the same folder, flushed and renamed into place, so no cut file is ever
// left behind.
//
// A file that cannot be written fails with "could not write <path>: " and the operating system's
// description, as the other stores' writes do; a folder that cannot be made or a name that cannot
// be removed gives that description alone ("Permission denied (os error 13)"). Blocking; safe to
// call from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qor/workspace/sandbox_open.h"

namespace qor::workspace {

// The failure of a change whose path leads out of the root.
std::string escapes_root_text(const std::filesystem::path& path);

// The failure text of an opening that did not give a descriptor (see the file comment).
std::string workspace_open_failure_text(const WorkspaceFile& opened,
                                        const std::filesystem::path& path);

// The folder `folder` within `root`, opened for listing and for changes below it; with
// `create` the folders it lacks are made name by name (mkdirat) through the folder above each.
OpenedBeneath open_folder_in_workspace(const std::filesystem::path& root,
                                       const std::filesystem::path& folder, bool create);

// Writes `bytes` as the whole content of `file` within `root`, making its missing folders. An
// existing file keeps its mode. A link at `file` that stays within the root has the file it names
// replaced.
std::optional<std::string> write_file_in_workspace(const std::filesystem::path& root,
                                                   const std::filesystem::path& file,
                                                   std::string_view bytes);

// Makes the empty file `file` within `root`, only when nothing is at its name (O_EXCL, no link
// followed), making its missing folders; a taken name fails with already_exists_text.
std::optional<std::string> create_file_in_workspace(const std::filesystem::path& root,
                                                    const std::filesystem::path& file);

// Removes the name `file` within `root` (the entry itself: a link is removed, not what it names).
// A name that is not there is no failure.
std::optional<std::string> remove_file_in_workspace(const std::filesystem::path& root,
                                                    const std::filesystem::path& file);

struct WorkspaceText {
  std::optional<std::string> bytes;  // the content, when it was read
  bool missing = false;              // nothing at the path (no failure)
  std::string error;                 // else the failure
};

// The whole content of the regular file `file` within `root`, read through a descriptor opened
// below the root.
WorkspaceText read_file_in_workspace(const std::filesystem::path& root,
                                     const std::filesystem::path& file);

}  // namespace qor::workspace
