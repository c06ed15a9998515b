#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "qor/base/unique_fd.h"
#include "qor/workspace/sandbox_open.h"

namespace qor::workspace {

// What a lookup below a folder descriptor gave: a descriptor, or the errno of its failure (EXDEV
// for a way above the folder, ELOOP for a link the rule does not allow).
struct LookupAttempt {
  base::UniqueFd fd;
  int error = 0;
};

enum class LinkRule {
  below_root,  // links are followed while they stay below the folder (open_beneath)
  none,        // any link on the way fails with ELOOP (open_in_workspace, open_below)
};

enum class Lookup {
  kernel_first,  // openat2 where the kernel offers it, else the name-by-name walk
  name_by_name,  // the walk only: where openat2 is not offered (older kernels, seccomp filters)
};

// The one lookup every opening below a folder shares. O_CLOEXEC is always added; the last name
// is opened with O_NOFOLLOW semantics whenever `flags` hold it or `links` is LinkRule::none.
LookupAttempt lookup_below(int folder_fd, const std::string& relative, int flags, mode_t mode,
                           LinkRule links, Lookup lookup);

// open_beneath without the kernel's openat2 lookup, so both lookups are held to the same cases.
OpenedBeneath open_beneath_name_by_name(const std::filesystem::path& root,
                                        const std::filesystem::path& path, int flags,
                                        mode_t mode = 0);

// open_below with the lookup chosen, so tests hold both lookups to the same cases.
WorkspaceFile open_below_with(int folder_fd, const std::filesystem::path& relative, int flags,
                              Lookup lookup);

}  // namespace qor::workspace
