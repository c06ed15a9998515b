#pragma once

#include <sys/types.h>

#include <vector>

namespace qor::dap {

// The processes below `pid` (children, their children, ...), read from /proc. Adapters start
// their debuggees in process groups of their own, where a kill of the adapter's group does not
// reach them.
std::vector<pid_t> process_descendants(pid_t pid);

// SIGKILL to each of `pids`; those already gone are skipped.
void kill_processes(const std::vector<pid_t>& pids);

}  // namespace qor::dap
