#pragma once
// Commands that keep running (dev servers, watchers) in a terminal tab the user sees:
// terminal/start waits briefly for them to come up, terminal/stop interrupts and closes them.
#include <nlohmann/json.hpp>

#include "qor/agent/host_tools.h"

namespace qor::agent {

HostToolOutcome host_terminal_start(HostTools& tools, const nlohmann::json& params);
HostToolOutcome host_terminal_stop(HostTools& tools, const nlohmann::json& params);

}  // namespace qor::agent
