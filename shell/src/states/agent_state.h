#pragma once

#include <memory>
#include <mutex>

namespace qor::shell {

class AgentSupervisor;  // created by the first agent launch of the process, reused afterwards

struct AgentState {
  std::mutex mutex;
  std::shared_ptr<AgentSupervisor> supervisor;
};

}  // namespace qor::shell
