#pragma once

// An advisory whole-file lock that one process holds at a time (flock, exclusive, without
// waiting). The lock goes with the descriptor: closing it, or the process ending, releases it.

#include <filesystem>
#include <string>

#include "qor/base/unique_fd.h"

namespace qor::base {

struct FileLock {
  enum class Outcome { kLocked, kHeldElsewhere, kFailed };
  Outcome outcome = Outcome::kFailed;
  // Holds the lock while kept (valid only when locked).
  UniqueFd fd;
  // The operating system's description when it failed ("... (os error N)").
  std::string error;
};

// Opens `file` (created 0600 when missing; the folder must exist) on a close-on-exec descriptor
// and takes the lock. Another descriptor holding it, in this process or another, gives
// kHeldElsewhere. A symbolic link at `file` is replaced by a fresh lock file (what it points at is
// never opened or touched).
FileLock try_lock_file(const std::filesystem::path& file);

}  // namespace qor::base
