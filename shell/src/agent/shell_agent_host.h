#pragma once
// The desktop's side of the agent host tools: searches over the workspace index, diagnostics and
// the editor state from what the page last reported, command output relayed to the page, the
// shell setting and terminal tabs over the shell's terminal sessions.
#include <memory>

#include "qor/agent/agent_host.h"

namespace qor::shell {

struct App;

// The one host every agent session's tools share; `app` must outlive it.
std::shared_ptr<qor::agent::AgentHost> make_shell_agent_host(App& app);

}  // namespace qor::shell
