#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace qor::shell {

// The open folder's repository path; none at start. Copy it under the lock.
struct VcsState {
  std::mutex mutex;
  std::optional<std::string> repo_path;
};

}  // namespace qor::shell
