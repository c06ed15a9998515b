#pragma once

#include <optional>
#include <string>

#include "states/guarded_value.h"

namespace qor::shell {

// The open folder's repository path; none at start and while no folder is open.
class VcsState {
 public:
  std::optional<std::string> repo_path() const { return repo_path_.get(); }
  void set_repo_path(std::optional<std::string> path) { repo_path_.set(std::move(path)); }

 private:
  GuardedValue<std::optional<std::string>> repo_path_;
};

}  // namespace qor::shell
