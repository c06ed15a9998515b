#pragma once

#include <sys/types.h>

#include <filesystem>

#include "qor/workspace/sandbox_open.h"

namespace qor::workspace {

// open_beneath without the kernel's openat2 lookup: the lookup it falls back to where openat2 is
// not offered (older kernels, seccomp filters), walked name by name with O_NOFOLLOW. The same
// contract as open_beneath, so both are held to the same cases.
OpenedBeneath open_beneath_name_by_name(const std::filesystem::path& root,
                                        const std::filesystem::path& path, int flags,
                                        mode_t mode = 0);

}  // namespace qor::workspace
