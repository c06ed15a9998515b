#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

namespace qor::shell {

// The recent projects as last read from projects.json (stores/projects_store.h); an empty list
// at start.
class ProjectsState {
 public:
  ProjectsState() = default;
  ProjectsState(const ProjectsState&) = delete;
  ProjectsState& operator=(const ProjectsState&) = delete;

  nlohmann::json list() const {
    std::lock_guard lock(mutex_);
    return projects_;
  }
  void replace(nlohmann::json projects) {
    std::lock_guard lock(mutex_);
    projects_ = std::move(projects);
  }
  // Puts `projects` in place, lets `change` work on it under the lock and gives a copy of the
  // result. `change` must be quick and must not take other locks.
  nlohmann::json replace_and_change(nlohmann::json projects,
                                    const std::function<void(nlohmann::json&)>& change) {
    std::lock_guard lock(mutex_);
    projects_ = std::move(projects);
    change(projects_);
    return projects_;
  }

 private:
  mutable std::mutex mutex_;
  nlohmann::json projects_ = nlohmann::json::array();
};

}  // namespace qor::shell
