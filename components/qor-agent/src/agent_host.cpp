/*
 * Moves blocking host work onto a detached thread, which nothing joins.
 */
#include "qor/agent/agent_host.h"

#include <thread>

namespace qor::agent {

void AgentHost::run_blocking(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace qor::agent
