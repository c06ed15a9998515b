#pragma once

#include <mutex>
#include <nlohmann/json.hpp>

namespace qor::shell {

// The editor context the page last pushed with agent_set_context, as the page sent it; the empty
// object until the first push. agent_set_context replaces the whole value.
struct AgentContextState {
  std::mutex mutex;
  nlohmann::json value = nlohmann::json::object();
};

}  // namespace qor::shell
