#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace qor::agent {
class AgentRuntime;
}

namespace qor::shell {

// The handle of the process's one agent supervisor: empty until the first agent_start that gets
// past its checks creates it, never emptied afterwards by the program. The lock is held only to
// copy the handle out or to create it; commands send to a copy, outside the lock.
class AgentState {
 public:
  AgentState() = default;
  AgentState(const AgentState&) = delete;
  AgentState& operator=(const AgentState&) = delete;

  // The handle when there is one.
  std::shared_ptr<agent::AgentRuntime> runtime() const;
  // The handle; when there is none yet, `make` creates it under the lock, so two starts at once
  // make one supervisor. `make` must not take this state's lock.
  std::shared_ptr<agent::AgentRuntime> get_or_create(
      const std::function<std::shared_ptr<agent::AgentRuntime>()>& make);
  // Puts `runtime` in the slot (nullptr empties it): for tests that stand in for the supervisor.
  void replace(std::shared_ptr<agent::AgentRuntime> runtime);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<agent::AgentRuntime> runtime_;
};

}  // namespace qor::shell
