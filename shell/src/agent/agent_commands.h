#pragma once

// Pieces of the agent session commands that other commands and the tests reach.

#include <optional>
#include <string>

#include "core/command.h"
#include "qor/agent/guardrails.h"
#include "qor/agent/rpc_error.h"
#include "qor/agent/supervisor.h"
#include "settings/settings_state.h"
#include "states/agent_state.h"

namespace qor::shell {

// The optional `guardrails` argument (absent or null gives nothing); a value that is no
// Guardrails record is refused as an argument error.
std::optional<agent::Guardrails> agent_guardrails_arg(const Invocation& call);

// A failed tool call as the page gets it: the compact JSON text {code, message, data}, data null
// when the error has none.
std::string agent_tool_error_text(const agent::RpcError& error);

// A session's approval options: the page's choices, the settings' backupEdits and the given
// guardrails (the settings' when none are given).
agent::SessionPolicy session_policy(bool auto_approve_edits, bool auto_approve_commands,
                                    const std::optional<agent::Guardrails>& guardrails,
                                    const Settings& settings);

// The body of agent_set_policy: with a supervisor, sends the session's new approval options with
// the settings' current backupEdits and the given guardrails (the settings' when none are given).
void agent_apply_policy(const std::string& session_id, bool auto_approve_edits,
                        bool auto_approve_commands,
                        const std::optional<agent::Guardrails>& guardrails, SettingsState& settings,
                        AgentState& agents);

}  // namespace qor::shell
