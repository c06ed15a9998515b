#pragma once

// Opening a file below the workspace root so that the opening itself cannot leave the root: the
// resolvers' link check (sandbox.h) runs before the file is used, and a link swapped in between
// could otherwise still carry a read or a write outside. Every name is looked up relative to a
// descriptor of the root, and no link, "..", or absolute link may lead above it.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "qor/base/unique_fd.h"

namespace qor::workspace {

struct OpenedBeneath {
  base::UniqueFd fd;  // valid on success
  std::string error;  // one sentence otherwise
};

// Opens `path`, which must lie below `root` by its components (as resolve_in_workspace gives
// it), with open(2)'s `flags` and `mode`; O_CLOEXEC is always added. Links below the root are
// followed while they stay below it; a link that leads above it (or an absolute link) fails with
// "path escapes the workspace root: " and the path. Add O_NOFOLLOW where the last name must not be
// a link (writers): a link there fails with "refusing to follow a symbolic link: " and the path.
// Other failures give the system's error text after "could not open <path>: ".
OpenedBeneath open_beneath(const std::filesystem::path& root, const std::filesystem::path& path,
                           int flags, mode_t mode = 0);

enum class WorkspaceOpenFailure {
  none,
  escapes,      // it leads outside the folder, or a link was swapped in on the way
  not_regular,  // a FIFO, a device or a socket, refused before anything reads it
  system,       // the system's error in `error` (ENOENT, EISDIR for a folder, EACCES ...)
};

struct WorkspaceFile {
  base::UniqueFd fd;  // valid on success
  WorkspaceOpenFailure failure = WorkspaceOpenFailure::none;
  int error = 0;  // errno for WorkspaceOpenFailure::system

  explicit operator bool() const { return static_cast<bool>(fd); }
};

// The one way a file in the workspace is opened, so that nothing swapped in after the sandbox's
// check can carry the use of a path elsewhere. `path` (as the resolvers give it) is first made
// canonical, so links that stay within `within` keep working; it must then lie within the
// canonical `within`, and that canonical relative path is opened below a descriptor of `within`
// with no link allowed anywhere on the way (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS
// where the kernel has it, else a name-by-name openat(O_NOFOLLOW) walk): a link swapped in
// between is refused as escapes instead of followed.
//
// `flags` are open(2)'s (no O_CREAT); O_CLOEXEC is added. Without O_DIRECTORY only a regular file
// is taken: it is opened with O_NONBLOCK (cleared afterwards unless asked for), so a FIFO cannot
// hold the caller, and a folder fails with EISDIR. With O_DIRECTORY a folder is opened.
WorkspaceFile open_in_workspace(const std::filesystem::path& within,
                                const std::filesystem::path& path, int flags);

// open_in_workspace's last step for a path already free of links: `relative` (names only, no
// "..") below the folder held by `folder_fd`, with no link allowed on the way. For callers that
// hold a checked folder's descriptor or walked the names themselves.
WorkspaceFile open_below(int folder_fd, const std::filesystem::path& relative, int flags);

// The folder `folder` within `within`, opened as open_in_workspace does with O_DIRECTORY, after
// creating the folders it lacks one by one through the descriptor of the folder above, so a link
// swapped in on the way cannot move the creation elsewhere.
WorkspaceFile make_folders_in_workspace(const std::filesystem::path& within,
                                        const std::filesystem::path& folder);

}  // namespace qor::workspace
