// The debug commands. Each reads its arguments, hands the window's one debug session task a
// message and, for the five asynchronous ones, passes the task's answer on. Which sessions exist
// is the task's business; before the first launch there is no task, and every command but
// dap_launch gives its fixed empty answer.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_log.h"
#include "core/command.h"
#include "core/events.h"
#include "core/runtime_asio.h"
#include "qor/dap/records.h"
#include "qor/dap/session.h"
#include "states/dap_state.h"

namespace qor::shell {
namespace {

// The rejection sent when a one-shot ends without an outcome, as opposed to one that carries the
// task's own failure sentence.
constexpr std::string_view kDropped = "supervisor dropped";

DapState& dap_state(Invocation& call) { return call.state<DapState>("dapState"); }

// Takes the argument as raw JSON first and lets `read` turn it into the record, so a malformed
// record is reported under its argument name. `invalid_arg` must not return: the line after it
// takes the value without another check.
template <class T, class Read>
T record_arg(Invocation& call, std::string_view key, Read read) {
  nlohmann::json value = call.arg<nlohmann::json>(key);
  auto parsed = base::json_from_value(value, read);
  if (!parsed) call.invalid_arg(key, parsed.error());
  return std::move(parsed).value();
}

// Sends the message `make` builds around a one-shot, answering the page through `answer` with
// the task's value, or with its failure sentence, or with "supervisor dropped".
template <class Value, class Make, class Answer>
void ask(Invocation& call, dap::DapSupervisor& supervisor, Make make, Answer answer) {
  // The callback keeps its own copy of the reply, since the task may answer after this function
  // has returned.
  Reply reply = call.defer();
  base::OneShot<base::Outcome<Value>> done(
      [reply, answer](std::optional<base::Outcome<Value>> outcome) {
        // Two layers are unpacked here: an empty optional means no outcome came at all, an outcome
        // without a value carries the task's error, and only a full one reaches `answer`.
        if (!outcome) return reply.reject(kDropped);
        if (!*outcome) return reply.reject(outcome->error());
        answer(reply, outcome->value());
      });
  // `make` runs here, before `ask` returns, which is why the callers' lambdas may capture their
  // locals by reference and move out of them.
  supervisor.send(make(std::move(done)));
}

// The one command that may start the session task; the others only use a task that already exists.
// The arguments are read before `get_or_create`, and the page is answered through the deferred
// reply with null, because a successful launch has no value to give.
nlohmann::json dap_launch(Invocation& call) {
  std::string session_id = call.arg<std::string>("sessionId");
  dap::LaunchConfig config = record_arg<dap::LaunchConfig>(call, "config", dap::read_launch_config);
  std::string root = call.arg<std::string>("root");
  DapState& state = dap_state(call);
  // Logged before the message is built, because the lambda below moves `config` away.
  app_log("dap", LogLevel::info, "DAP launch: " + config.language + " \u2014 " + config.program);
  // The local shared pointer keeps the supervisor alive while the message is handed over.
  std::shared_ptr<dap::DapSupervisor> supervisor =
      state.get_or_create([] { return dap::dap_session_start(shared_runtime(), emit_sink()); });
  ask<std::monostate>(
      call, *supervisor,
      [&](base::OneShot<dap::LaunchOutcome> done) {
        return dap::command::Launch{session_id, std::move(config), root, std::move(done)};
      },
      [](const Reply& reply, const std::monostate&) { reply.resolve(nullptr); });
  return nullptr;
}

// Sends the whole list for the session and passes the task's JSON answer on unchanged. Without a
// task the arguments are still read and checked, but the breakpoints are not stored here for a
// later launch.
nlohmann::json dap_set_breakpoints(Invocation& call) {
  std::string session_id = call.arg<std::string>("sessionId");
  auto breakpoints = record_arg<std::vector<dap::SourceBreakpoint>>(call, "breakpoints",
                                                                    dap::read_source_breakpoints);
  auto supervisor = dap_state(call).current();
  // Gives an object holding an empty list, {"breakpoints": []}, so the page finds the key it reads
  // even before the first launch.
  if (!supervisor) return {{"breakpoints", nlohmann::json::array()}};
  ask<nlohmann::json>(
      call, *supervisor,
      [&](base::OneShot<dap::ValueOutcome> done) {
        return dap::command::SetBreakpoints{session_id, std::move(breakpoints), std::move(done)};
      },
      [](const Reply& reply, const nlohmann::json& value) { reply.resolve(value); });
  return nullptr;
}

// The frames come back as typed records and are written to JSON text by `dap_stack_frames_json`;
// `resolve_json_text` passes that text on without building a JSON value first.
nlohmann::json dap_stack_trace(Invocation& call) {
  std::string session_id = call.arg<std::string>("sessionId");
  auto thread_id = call.arg<std::uint64_t>("threadId");
  auto supervisor = dap_state(call).current();
  if (!supervisor) return nlohmann::json::array();
  ask<std::vector<dap::DapStackFrame>>(
      call, *supervisor,
      [&](base::OneShot<dap::FramesOutcome> done) {
        return dap::command::StackTrace{session_id, thread_id, std::move(done)};
      },
      [](const Reply& reply, const std::vector<dap::DapStackFrame>& frames) {
        reply.resolve_json_text(dap::dap_stack_frames_json(frames));
      });
  return nullptr;
}

// Uses the frame id the page names and returns the task's JSON value as it is.
nlohmann::json dap_scopes(Invocation& call) {
  std::string session_id = call.arg<std::string>("sessionId");
  auto frame_id = call.arg<std::uint64_t>("frameId");
  auto supervisor = dap_state(call).current();
  // The empty answer here is null, not the empty array that the stack trace and variables commands
  // give, so the page has to accept both forms.
  if (!supervisor) return nullptr;
  ask<nlohmann::json>(
      call, *supervisor,
      [&](base::OneShot<dap::ValueOutcome> done) {
        return dap::command::Scopes{session_id, frame_id, std::move(done)};
      },
      [](const Reply& reply, const nlohmann::json& value) { reply.resolve(value); });
  return nullptr;
}

// Works like the stack trace: typed records from the task, turned into JSON text only when the
// reply is made. `reference` is passed on unchecked by this command.
nlohmann::json dap_variables(Invocation& call) {
  std::string session_id = call.arg<std::string>("sessionId");
  auto reference = call.arg<std::uint64_t>("variablesReference");
  auto supervisor = dap_state(call).current();
  if (!supervisor) return nlohmann::json::array();
  ask<std::vector<dap::DapVariable>>(
      call, *supervisor,
      [&](base::OneShot<dap::VariablesOutcome> done) {
        return dap::command::Variables{session_id, reference, std::move(done)};
      },
      [](const Reply& reply, const std::vector<dap::DapVariable>& variables) {
        reply.resolve_json_text(dap::dap_variables_json(variables));
      });
  return nullptr;
}

// The step commands only queue their message: the main thread never waits on an adapter.
template <class Kind>
nlohmann::json send_step(Invocation& call) {
  // `Kind` is the message type and must be constructible from the session id alone; each
  // registration below picks one.
  std::string session_id = call.arg<std::string>("sessionId");
  DapState& state = dap_state(call);
  // Termination is logged even when there is no task to receive it.
  if constexpr (std::is_same_v<Kind, dap::command::Terminate>) {
    app_log("dap", LogLevel::info, "DAP terminated: " + session_id);
  }
  // Without a task the step is dropped silently. The page gets null in both cases, so that answer
  // says nothing about whether the adapter took the step.
  if (auto supervisor = state.current()) supervisor->send(Kind{session_id});
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(dap_launch, dap_launch);
QOR_REGISTER_COMMAND(dap_set_breakpoints, dap_set_breakpoints);
QOR_REGISTER_COMMAND(dap_stack_trace, dap_stack_trace);
QOR_REGISTER_COMMAND(dap_scopes, dap_scopes);
QOR_REGISTER_COMMAND(dap_variables, dap_variables);
// These six share `send_step` and differ only in the message type they queue.
QOR_REGISTER_COMMAND(dap_continue, send_step<dap::command::Continue>);
QOR_REGISTER_COMMAND(dap_next, send_step<dap::command::Next>);
QOR_REGISTER_COMMAND(dap_step_in, send_step<dap::command::StepIn>);
QOR_REGISTER_COMMAND(dap_step_out, send_step<dap::command::StepOut>);
QOR_REGISTER_COMMAND(dap_pause, send_step<dap::command::Pause>);
QOR_REGISTER_COMMAND(dap_terminate, send_step<dap::command::Terminate>);

}  // namespace qor::shell
