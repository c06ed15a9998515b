#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "states/guarded_value.h"

namespace qor::shell {

// The recent projects as last read from projects.json (stores/projects_store.h); an empty list
// at start.
class ProjectsState {
 public:
  nlohmann::json list() const { return projects_.get(); }
  void replace(nlohmann::json projects) { projects_.set(std::move(projects)); }
  // Puts `projects` in place, lets `change` work on it under the lock and gives a copy of the
  // result. `change` must be quick and must not take other locks.
  nlohmann::json replace_and_change(nlohmann::json projects,
                                    const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json copy;
    projects_.update([&](nlohmann::json& list) {
      list = std::move(projects);
      change(list);
      copy = list;
    });
    return copy;
  }

 private:
  GuardedValue<nlohmann::json> projects_{nlohmann::json::array()};
};

}  // namespace qor::shell
