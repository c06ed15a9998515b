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

}  // namespace qor::workspace
