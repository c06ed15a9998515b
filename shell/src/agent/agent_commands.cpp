// The commands that drive running agent sessions. Each turns its arguments into one command for
// the supervisor; only agent_prompt and agent_tool_call wait for an answer, and no time limit of
// theirs cuts a prompt short (agent_cancel does that). Which session ids exist is the
// supervisor's business, not checked here.

#include "agent/agent_commands.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "agent/agent_launch.h"
#include "core/command.h"
#include "qor/agent/guardrails.h"
#include "qor/agent/permission.h"
#include "qor/base/json_writer.h"
#include "settings/settings_state.h"

namespace qor::shell {

namespace command = agent::command;
using agent::AgentCommand;

// Reads a page call's arguments, builds one supervisor command from them and submits it to the
// runtime held in AgentState. Commands that need no answer go through send_only and return null at
// once, while agent_prompt and agent_tool_call defer their reply and settle it in the callback
// given to agent_request. Arguments are read before the runtime is looked up, so a bad one is
// refused even when no agent runs. agent_start uses the same policy functions, so a session starts
// and is later changed under the same rules.
std::optional<agent::Guardrails> agent_guardrails_arg(const Invocation& call) {
  auto value = call.opt<nlohmann::json>("guardrails");
  if (!value) return std::nullopt;
  auto read = agent::guardrails_from_value(*value);
  // The dereference that follows needs invalid_arg to leave the function, since a failed read
  // holds no value.
  if (!read) call.invalid_arg("guardrails", read.error());
  return *read;
}

std::string agent_tool_error_text(const agent::RpcError& error) {
  base::JsonWriter writer;
  writer.begin_object().key("code").number(error.code).key("message").string(error.message);
  // The key is written before the branch, so each branch must write exactly one value. Code 5 with
  // message "x" and no data gives {"code":5,"message":"x","data":null}.
  writer.key("data");
  if (error.data) {
    writer.value(*error.data);
  } else {
    writer.null();
  }
  writer.end_object();
  return std::move(writer).take();
}

agent::SessionPolicy session_policy(bool auto_approve_edits, bool auto_approve_commands,
                                    const std::optional<agent::Guardrails>& guardrails,
                                    const Settings& settings) {
  agent::SessionPolicy policy;
  policy.auto_approve_edits = auto_approve_edits;
  policy.auto_approve_commands = auto_approve_commands;
  policy.backup_edits = settings.agent_backup_edits;
  // Given guardrails replace the settings' record as a whole; the two are not merged field by
  // field.
  policy.guardrails = guardrails.value_or(settings.agent_guardrails);
  return policy;
}

void agent_apply_policy(const std::string& session_id, bool auto_approve_edits,
                        bool auto_approve_commands,
                        const std::optional<agent::Guardrails>& guardrails, SettingsState& settings,
                        AgentState& agents) {
  // Null until agent_runtime_ensure has made the supervisor. The options are then dropped, not
  // kept for later: agent_start builds its policy from its own arguments.
  std::shared_ptr<agent::AgentRuntime> runtime = agents.runtime();
  if (!runtime) return;
  runtime->submit(command::SetPolicy{
      session_id,
      session_policy(auto_approve_edits, auto_approve_commands, guardrails, settings.clone())});
}

namespace {

constexpr std::string_view kNoAgent = "no agent is running";

AgentState& agent_state(Invocation& call) { return call.state<AgentState>("agentState"); }

// Sends without waiting; with no supervisor yet, or one that has ended, nothing happens.
nlohmann::json send_only(Invocation& call, AgentCommand command) {
  if (auto runtime = agent_state(call).runtime()) runtime->submit(std::move(command));
  return nullptr;
}

nlohmann::json agent_prompt(Invocation& call) {
  std::string session_id = call.arg<std::string>("sessionId");
  nlohmann::json prompt = call.arg<nlohmann::json>("prompt");
  nlohmann::json context = call.arg<nlohmann::json>("context");
  // Absent options travel as JSON null, so the Prompt command has a value in that place either
  // way.
  nlohmann::json options = call.opt<nlohmann::json>("options").value_or(nullptr);
  auto runtime = agent_state(call).runtime();
  // Thrown before call.defer(), so this failure leaves as an ordinary command error and no
  // deferred reply is left unsettled.
  if (!runtime) throw CommandError(std::string(kNoAgent));
  Reply reply = call.defer();
  agent::agent_request<agent::PromptOutcome>(
      *runtime,
      [&](agent::Reply<agent::PromptOutcome> done) {
        // The builder captures the locals by reference and moves out of them, so it must run at
        // most once and before agent_prompt returns.
        return command::Prompt{session_id, std::move(prompt), std::move(context),
                               std::move(options), std::move(done)};
      },
      [reply](std::optional<agent::PromptOutcome> answered, std::string_view failure) {
        // Failure has two layers: an empty optional means no answer came and failure says why,
        // while an answer that did come can still hold an error instead of a value.
        if (!answered) return reply.reject(failure);
        if (!*answered) return reply.reject(answered->error());
        reply.resolve(answered->value());
      });
  return nullptr;
}

nlohmann::json agent_tool_call(Invocation& call) {
  std::string session_id = call.arg<std::string>("sessionId");
  std::string method = call.arg<std::string>("method");
  nlohmann::json params = call.arg<nlohmann::json>("params");
  auto runtime = agent_state(call).runtime();
  if (!runtime) throw CommandError(std::string(kNoAgent));
  Reply reply = call.defer();
  agent::agent_request<agent::HostToolOutcome>(
      *runtime,
      [&](agent::Reply<agent::HostToolOutcome> done) {
        return command::ToolCall{session_id, std::move(method), std::move(params), std::move(done)};
      },
      [reply](std::optional<agent::HostToolOutcome> answered, std::string_view failure) {
        // Every failure of a tool call is an error object the page can parse.
        if (!answered) {
          // With no answer there is no RpcError to pass on, so one is made with kErrorSessionGone
          // and the failure text as its message.
          return reply.reject(agent_tool_error_text(
              agent::rpc_error_new(agent::kErrorSessionGone, std::string(failure))));
        }
        if (!*answered) return reply.reject(agent_tool_error_text(answered->error()));
        reply.resolve(answered->value());
      });
  return nullptr;
}

nlohmann::json agent_cancel(Invocation& call) {
  return send_only(call, command::Cancel{call.arg<std::string>("sessionId")});
}

nlohmann::json agent_stop(Invocation& call) {
  return send_only(call, command::Stop{call.arg<std::string>("sessionId")});
}

nlohmann::json agent_permission_respond(Invocation& call) {
  std::string session_id = call.arg<std::string>("sessionId");
  auto request_id = call.arg<std::uint64_t>("requestId");
  // The page's text is turned into an outcome first; the command carries it as a one-byte number,
  // so its values must fit in 0 to 255.
  auto outcome = agent::permission_outcome_from_answer(call.arg<std::string>("outcome"));
  return send_only(
      call, command::PermissionAnswer{session_id, request_id, static_cast<std::uint8_t>(outcome)});
}

nlohmann::json agent_unlock(Invocation& call) {
  std::string session_id = call.arg<std::string>("sessionId");
  return send_only(call, command::Unlock{session_id, call.arg<std::string>("path")});
}

nlohmann::json agent_allow_outside(Invocation& call) {
  std::string session_id = call.arg<std::string>("sessionId");
  return send_only(call, command::AllowOutside{session_id, call.arg<std::string>("path")});
}

nlohmann::json agent_set_policy(Invocation& call) {
  std::string session_id = call.arg<std::string>("sessionId");
  bool edits = call.arg<bool>("autoApproveEdits");
  bool commands = call.arg<bool>("autoApproveCommands");
  // Leaving guardrails out sends the settings' record, not the one given at agent_start. A page
  // that wants a session's own guardrails kept must pass them with each call.
  std::optional<agent::Guardrails> guardrails = agent_guardrails_arg(call);
  agent_apply_policy(session_id, edits, commands, guardrails, call.state<SettingsState>("settings"),
                     agent_state(call));
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(agent_prompt, agent_prompt);
QOR_REGISTER_COMMAND(agent_tool_call, agent_tool_call);
QOR_REGISTER_COMMAND(agent_cancel, agent_cancel);
QOR_REGISTER_COMMAND(agent_stop, agent_stop);
QOR_REGISTER_COMMAND(agent_permission_respond, agent_permission_respond);
QOR_REGISTER_COMMAND(agent_unlock, agent_unlock);
QOR_REGISTER_COMMAND(agent_allow_outside, agent_allow_outside);
QOR_REGISTER_COMMAND(agent_set_policy, agent_set_policy);

}  // namespace qor::shell
