#pragma once

#include <mutex>
#include <nlohmann/json.hpp>

namespace qor::shell {

// The recent projects, behind one mutex; an empty list at start.
struct ProjectsState {
  std::mutex mutex;
  nlohmann::json projects = nlohmann::json::array();
};

}  // namespace qor::shell
