#pragma once

#include <mutex>
#include <nlohmann/json.hpp>

namespace qor::shell {

// The editor context the page last pushed with agent_set_context, as the page sent it; the empty
// object until the first push. agent_set_context replaces the whole value.
class AgentContextState {
 public:
  AgentContextState() = default;
  AgentContextState(const AgentContextState&) = delete;
  AgentContextState& operator=(const AgentContextState&) = delete;

  nlohmann::json value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void replace(nlohmann::json value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  nlohmann::json value_ = nlohmann::json::object();
};

}  // namespace qor::shell
