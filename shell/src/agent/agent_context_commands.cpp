// agent_set_context: the page's editor context, kept for the agents' editor-state and
// diagnostics tools.

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "states/agent_context_state.h"

namespace qor::shell {
namespace {

nlohmann::json agent_set_context(Invocation& call) {
  nlohmann::json context = call.arg<nlohmann::json>("context");
  AgentContextState& state = call.state<AgentContextState>("context_state");
  state.replace(std::move(context));
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(agent_set_context, agent_set_context);

}  // namespace qor::shell
