#pragma once

#include <memory>
#include <mutex>

namespace qor::agent {
class AgentRuntime;
}

namespace qor::shell {

// The handle of the process's one agent supervisor: empty until the first agent_start that gets
// past its checks creates it, never emptied afterwards. The lock is held only to copy the handle
// out or to create it (and by the commands that only send, while they send, which never waits);
// when the settings' lock is needed too, this one is taken first.
struct AgentState {
  std::mutex mutex;
  std::shared_ptr<agent::AgentRuntime> runtime;
};

}  // namespace qor::shell
