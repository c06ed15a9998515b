/*
 * Shares ownership of one supervisor, so a caller's copy outlives a replace() of the slot.
 */
#include "states/agent_state.h"

#include <utility>

namespace qor::shell {

std::shared_ptr<agent::AgentRuntime> AgentState::runtime() const {
  std::lock_guard lock(mutex_);
  return runtime_;
}

std::shared_ptr<agent::AgentRuntime> AgentState::get_or_create(
    const std::function<std::shared_ptr<agent::AgentRuntime>()>& make) {
  std::lock_guard lock(mutex_);
  if (!runtime_) runtime_ = make();
  return runtime_;
}

void AgentState::replace(std::shared_ptr<agent::AgentRuntime> runtime) {
  // Declared outside the locked block: if this is the last reference, the old supervisor is
  // destroyed after unlocking.
  std::shared_ptr<agent::AgentRuntime> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(runtime_, std::move(runtime));
  }
}

}  // namespace qor::shell
