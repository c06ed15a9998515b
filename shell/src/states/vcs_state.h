#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace qor::shell {

// The open folder's repository path; none at start and while no folder is open.
class VcsState {
 public:
  VcsState() = default;
  VcsState(const VcsState&) = delete;
  VcsState& operator=(const VcsState&) = delete;

  std::optional<std::string> repo_path() const {
    std::lock_guard lock(mutex_);
    return repo_path_;
  }
  void set_repo_path(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    repo_path_ = std::move(path);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> repo_path_;
};

}  // namespace qor::shell
