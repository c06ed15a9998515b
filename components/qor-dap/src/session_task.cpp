/*
 * Runs the debug sessions from one coroutine that takes commands off a queue and serves them one
 * after another, so the session map needs no lock. A launch spawns an adapter, starts a writer and
 * a reader for its pipes and goes through the handshake; only then does the session enter the map,
 * where later commands find it by id. Results go back through the reply in the command. The caller
 * holds a supervisor that only pushes to the queue; destroying it closes the queue, which ends the
 * loop.
 */
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "connection.h"
#include "qor/base/process.h"
#include "qor/dap/launch.h"
#include "qor/dap/session.h"

namespace qor::dap {
namespace {

using Queue = base::AsyncQueue<DapCommand>;

// The caller's end of the queue. It does not own the task: closing the queue on destruction is
// what tells the task to finish.
class Supervisor final : public DapSupervisor {
 public:
  explicit Supervisor(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
  ~Supervisor() override { queue_->close(); }
  // The result tells only whether the command was queued; how it fared comes through the command's
  // own reply, where it has one.
  bool send(DapCommand command) override { return queue_->push(std::move(command)); }

 private:
  std::shared_ptr<Queue> queue_;
};

const nlohmann::json& initialize_arguments() {
  static const nlohmann::json arguments = {
      {"adapterID", "quorvane"},
      {"clientID", "quorvane"},
      {"clientName", "Quorvane"},
      {"linesStartAt1", true},
      {"columnsStartAt1", true},
      {"pathFormat", "path"},
      {"supportsVariableType", true},
      {"supportsEvaluateForHovers", true},
      {"supportsStepBack", false},
      {"supportsSetVariable", true},
      {"supportsRestartRequest", false},
      {"supportsProgressReporting", false},
      {"supportsSingleThreadExecutionRequests", false},
  };
  return arguments;
}

// Names both choices outright, so that ending the debuggee does not hang on an adapter's default.
const nlohmann::json& disconnect_arguments() {
  static const nlohmann::json arguments = {{"restart", false}, {"terminateDebuggee", true}};
  return arguments;
}

// False also for a failed initialize and for a flag that is missing or not a boolean. start() then
// neither waits for the initialized event nor sends configurationDone.
bool announces_configuration_done(const RequestOutcome& initialized) {
  if (!initialized) return false;
  const nlohmann::json& response = initialized.value();
  if (!response.is_object()) return false;
  auto body = response.find("body");
  if (body == response.end() || !body->is_object()) return false;
  auto flag = body->find("supportsConfigurationDoneRequest");
  return flag != body->end() && flag->is_boolean() && flag->get<bool>();
}

// The sentence for a launch that failed or was refused, or nothing when it was accepted.
std::optional<std::string> launch_refusal(const RequestOutcome& answer) {
  if (!answer) return "launch failed: " + answer.error();
  const nlohmann::json& response = answer.value();
  if (!response.is_object()) return std::nullopt;
  auto success = response.find("success");
  // Only an explicit false is a refusal; a response without a boolean success counts as accepted.
  if (success == response.end() || !success->is_boolean() || success->get<bool>()) {
    return std::nullopt;
  }
  auto message = response.find("message");
  if (message != response.end() && message->is_string() && !message->get<std::string>().empty()) {
    return "launch failed: " + message->get<std::string>();
  }
  return std::string("launch failed: adapter refused the launch");
}

// Owns the live connections. The coroutine started in dap_session_start holds a shared pointer to
// this object, so the members outlast each suspension in the methods below.
class SessionTask {
 public:
  SessionTask(Executor executor, std::shared_ptr<Queue> queue, base::EventSink sink,
              DapTimings timings)
      : executor_(std::move(executor)),
        queue_(std::move(queue)),
        sink_(std::move(sink)),
        timings_(timings) {}

  Task<void> run() {
    // A command is served to its end before the next is taken. A Terminate that arrives during a
    // launch therefore waits until that launch has succeeded or failed.
    while (auto next = co_await queue_->next()) {
      try {
        // The command's type picks the serve overload, so a new type needs one to compile. The
        // command is moved into that coroutine's frame and lives there across its waits.
        co_await std::visit([this](auto& c) { return serve(std::move(c)); }, *next);
      } catch (const std::exception&) {
        // The command's one-shot, dropped unanswered, tells its caller; the task goes on.
      }
    }
    queue_->end();
    // No disconnect request is sent from here, unlike in drop(); the connections are just
    // destroyed.
    sessions_.clear();
  }

 private:
  // The pointer is borrowed from the map. It stays good across a co_await because only commands
  // change the map, and no other command runs meanwhile.
  DapConnection* find(const std::string& id) {
    auto found = sessions_.find(id);
    return found == sessions_.end() ? nullptr : found->second.get();
  }

  static std::string no_session(const std::string& id) { return "no session " + id; }

  // Drops a session's adapter: it is asked to end with its debuggee, and killed if it has not
  // within the linger time.
  static void drop(std::unique_ptr<DapConnection> connection) {
    // Nothing waits for the answer, and the connection is destroyed on return. The linger time is
    // not spent here but was handed to the reader, so dropping does not hold up the next command.
    connection->send("disconnect", disconnect_arguments());
  }

  // Sends configurationDone once the adapter's initialized event has come, before or after the
  // launch answer (the protocol allows both orders). Gives the launch answer when it came first.
  Task<std::optional<RequestOutcome>> configure(DapConnection& connection,
                                                const std::shared_ptr<ResponseSlot>& launch,
                                                Signal& answered) {
    Signal& initialized = *connection.shared().initialized;
    // Fixed before the first wait so that both waits share one limit: with 10 seconds allowed and
    // a launch answer after 4, about 6 are left for initialized.
    auto deadline = std::chrono::steady_clock::now() + timings_.initialized;
    std::optional<RequestOutcome> early;
    // 1 means the second signal, the launch answer, came first. After the initialized event or a
    // timeout the block is skipped and early stays empty.
    if (co_await wait_either(initialized, answered, timings_.initialized) == 1) {
      early = co_await connection.wait_response(launch, "launch");
      // A refusal ends the launch here; an acceptance still waits for initialized.
      if (launch_refusal(*early)) co_return early;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The flag, not the signal: a race of the two waits may have taken the signal already.
      if (!connection.shared().initialized_seen && left.count() > 0) {
        co_await wait_signal(initialized, left);
      }
    }
    // If the time ran out without the event, configurationDone is not sent, and start() goes on to
    // judge the launch by its answer.
    if (connection.shared().initialized_seen) {
      connection.send("configurationDone", nlohmann::json::object());
    }
    co_return early;
  }

  // The references point into the command held by the calling serve(), which awaits this
  // coroutine, so they stay good throughout. The map is not touched: success hands the connection
  // to the caller, and a failed or refused launch drops it here.
  Task<base::Outcome<std::unique_ptr<DapConnection>>> start(const std::string& id,
                                                            const LaunchConfig& config,
                                                            const std::string& root) {
    using Result = base::Outcome<std::unique_ptr<DapConnection>>;
    auto kind = dap_adapter_kind(config.language);
    if (!kind) co_return Result::failure("unsupported language: " + config.language);
    auto command = dap_adapter_command(*kind, config, root);
    if (!command) co_return Result::failure(command.error());

    base::SpawnOptions options;
    options.program = command.value().program;
    options.args = command.value().args;
    options.cwd = config.cwd.value_or(root);
    options.stdin_mode = base::Stdio::kPipe;
    options.stdout_mode = base::Stdio::kPipe;
    // No one reads the adapter's error stream; a pipe there could fill up and block the adapter.
    options.stderr_mode = base::Stdio::kNull;
    // With a group of its own the adapter can be signalled together with its helpers, without
    // reaching this program.
    options.group = base::ProcessGroup::kNewGroup;
    std::string error;
    std::shared_ptr<base::ChildProcess> process = base::ChildProcess::spawn(options, &error);
    if (!process) {
      co_return Result::failure("failed to spawn adapter: " +
                                base::spawn_failure_reason(error, options.program));
    }
    base::UniqueFd input = process->take_stdin();
    if (!input.valid()) co_return Result::failure("no stdin on adapter process");
    base::UniqueFd output = process->take_stdout();
    if (!output.valid()) co_return Result::failure("no stdout on adapter process");

    auto writer = std::make_shared<base::AsyncQueue<std::string>>(executor_, true);
    auto shared = std::make_shared<ConnectionShared>(executor_);
    // Counted up before use, so the first adapter is 1 and 0 stays free to mean "whichever adapter
    // has this id" in a Terminate.
    shared->adapter = ++adapters_started_;
    // An adapter that has ended its debug session waits for a disconnect before it goes, often
    // with a launcher child behind it: the session is dropped as a Terminate drops it.
    shared->on_terminated = [queue = std::weak_ptr<Queue>(queue_), id, adapter = shared->adapter] {
      // The weak pointer keeps this callback from holding the queue alive; once the queue is gone
      // there is nothing left to tell. The session is not dropped directly, since only the task
      // may change the map.
      if (auto live = queue.lock()) live->push(command::Terminate{id, adapter});
    };
    // Writer and reader must both be running before the first request: one carries it out, the
    // other brings its answer. release() gives up the descriptor, so closing it is now the
    // coroutine's duty.
    asio::co_spawn(executor_, dap_adapter_writer(input.release(), writer), asio::detached);
    asio::co_spawn(
        executor_,
        dap_adapter_reader(process, output.release(), id, shared, sink_, timings_.linger),
        asio::detached);
    auto connection =
        std::make_unique<DapConnection>(executor_, writer, shared, std::move(process), timings_);

    // A failed initialize does not end the launch here. It only switches the configuration step
    // off, and the launch answer decides.
    RequestOutcome initialized = co_await connection->request("initialize", initialize_arguments());
    // The launch goes out unanswered first: adapters send initialized only once they have it, and
    // some answer it only after configurationDone, others before initialized.
    auto answered = std::make_shared<Signal>(executor_, 1);
    // The signal is passed along with the request so that configure() can wait for the answer and
    // the initialized event at the same time.
    auto launch =
        connection->begin_request("launch", dap_launch_arguments(*kind, config, root), answered);
    if (!launch) {
      drop(std::move(connection));
      co_return Result::failure("launch failed: " + launch.error());
    }
    std::shared_ptr<ResponseSlot> slot = std::move(launch).value();
    std::optional<RequestOutcome> answer;
    if (announces_configuration_done(initialized)) {
      answer = co_await configure(*connection, slot, *answered);
    }
    // configure() may already have collected the answer; the slot is waited on only if it has not.
    if (!answer) answer = co_await connection->wait_response(std::move(slot), "launch");
    if (auto refusal = launch_refusal(*answer)) {
      drop(std::move(connection));
      co_return Result::failure(std::move(*refusal));
    }
    co_return Result::success(std::move(connection));
  }

  Task<void> serve(command::Launch launch) {
    // A launch under an id in use replaces that session: its adapter goes first, with its
    // debuggee.
    if (auto old = sessions_.extract(launch.session_id)) drop(std::move(old.mapped()));
    // The former session under this id is gone by now, so a failed launch leaves the id without a
    // session.
    auto started = co_await start(launch.session_id, launch.config, launch.root);
    if (!started) {
      launch.reply.send(LaunchOutcome::failure(started.error()));
      co_return;
    }
    // Stored before the reply goes out, so a caller that has its answer can count on the session
    // being there.
    sessions_[launch.session_id] = std::move(started).value();
    launch.reply.send(LaunchOutcome::success({}));
  }

  Task<void> serve(command::SetBreakpoints set) {
    DapConnection* connection = find(set.session_id);
    if (!connection) {
      set.reply.send(ValueOutcome::failure(no_session(set.session_id)));
      co_return;
    }
    // Grouped by path, each group in the page's order.
    std::map<std::string, nlohmann::json> groups;
    for (const SourceBreakpoint& breakpoint : set.breakpoints) {
      nlohmann::json entry = {{"line", breakpoint.line}};
      if (breakpoint.condition) entry["condition"] = *breakpoint.condition;
      if (breakpoint.hit_condition) entry["hitCondition"] = *breakpoint.hit_condition;
      // The protocol's setBreakpoints replaces all breakpoints of a source, so those of one file
      // must travel together: two in a.py and one in b.py make two requests, not three.
      auto& group = groups[breakpoint.path];
      if (group.is_null()) group = nlohmann::json::array();
      group.push_back(std::move(entry));
    }
    // This is the answer when the list is empty, as no request is sent then. Otherwise each
    // group's answer takes the place of the one before.
    nlohmann::json reply = {{"breakpoints", nlohmann::json::array()}};
    for (auto& group : groups) {
      nlohmann::json arguments = nlohmann::json::object();
      arguments["source"] = nlohmann::json::object({{"path", group.first}});
      arguments["breakpoints"] = std::move(group.second);
      RequestOutcome answer = co_await connection->request("setBreakpoints", std::move(arguments));
      // The first failure ends the command; groups already sent stay set in the adapter.
      if (!answer) {
        set.reply.send(ValueOutcome::failure(answer.error()));
        co_return;
      }
      reply = std::move(answer).value();
    }
    set.reply.send(ValueOutcome::success(std::move(reply)));
  }

  // Asks for the innermost 20 frames only, so a deep recursion is shown in part.
  Task<void> serve(command::StackTrace trace) {
    DapConnection* connection = find(trace.session_id);
    if (!connection) {
      trace.reply.send(FramesOutcome::failure(no_session(trace.session_id)));
      co_return;
    }
    // Built outside the co_await: GCC 12 miscompiles braced JSON temporaries in a coroutine.
    nlohmann::json arguments = {{"threadId", trace.thread_id}, {"startFrame", 0}, {"levels", 20}};
    RequestOutcome answer = co_await connection->request("stackTrace", std::move(arguments));
    if (!answer) {
      trace.reply.send(FramesOutcome::failure(answer.error()));
      co_return;
    }
    trace.reply.send(FramesOutcome::success(dap_stack_frames_from_response(answer.value())));
  }

  Task<void> serve(command::Scopes scopes) {
    DapConnection* connection = find(scopes.session_id);
    if (!connection) {
      scopes.reply.send(ValueOutcome::failure(no_session(scopes.session_id)));
      co_return;
    }
    nlohmann::json arguments = {{"frameId", scopes.frame_id}};
    // The outcome is passed on whole, failure included, while stack frames and variables are first
    // reduced to records.
    scopes.reply.send(co_await connection->request("scopes", std::move(arguments)));
  }

  Task<void> serve(command::Variables variables) {
    DapConnection* connection = find(variables.session_id);
    if (!connection) {
      variables.reply.send(VariablesOutcome::failure(no_session(variables.session_id)));
      co_return;
    }
    nlohmann::json arguments = {{"variablesReference", variables.variables_reference}};
    RequestOutcome answer = co_await connection->request("variables", std::move(arguments));
    if (!answer) {
      variables.reply.send(VariablesOutcome::failure(answer.error()));
      co_return;
    }
    variables.reply.send(VariablesOutcome::success(dap_variables_from_response(answer.value())));
  }

  // The step requests name the thread of the last stop: debugpy takes an unknown thread (such as
  // 0) as a broken request and lets the program run to its end.
  Task<void> step(std::string id, std::string request, bool single_thread_key) {
    DapConnection* connection = find(id);
    // A step for an unknown session is passed over without a word, as no reply is sent for steps
    // at all.
    if (!connection) co_return;
    nlohmann::json arguments = {{"threadId", connection->shared().last_stopped_thread.load()}};
    // False lets the other threads run too. The protocol has no such argument for pause, hence the
    // parameter.
    if (single_thread_key) arguments["singleThread"] = false;
    // Sent without waiting for the answer; the page learns the effect from the adapter's stopped
    // and continued events.
    connection->send(request, std::move(arguments));
  }

  Task<void> serve(command::Continue c) {
    co_await step(std::move(c.session_id), "continue", true);
  }
  Task<void> serve(command::Next c) { co_await step(std::move(c.session_id), "next", true); }
  Task<void> serve(command::StepIn c) { co_await step(std::move(c.session_id), "stepIn", true); }
  Task<void> serve(command::StepOut c) { co_await step(std::move(c.session_id), "stepOut", true); }
  Task<void> serve(command::Pause c) { co_await step(std::move(c.session_id), "pause", false); }

  Task<void> serve(command::Terminate terminate) {
    auto found = sessions_.find(terminate.session_id);
    if (found == sessions_.end()) co_return;
    // 0 fits any adapter. Otherwise the numbers must agree: if adapter 1 ends while its id is
    // being launched again as adapter 2, the late Terminate for 1 leaves 2 running.
    if (terminate.adapter != 0 && found->second->shared().adapter != terminate.adapter) co_return;
    // Moved out before the erase, which would otherwise destroy the connection before its
    // disconnect request is sent.
    std::unique_ptr<DapConnection> connection = std::move(found->second);
    sessions_.erase(found);
    drop(std::move(connection));
  }

  Executor executor_;
  std::shared_ptr<Queue> queue_;
  base::EventSink sink_;
  DapTimings timings_;
  // Holds only sessions whose launch was accepted.
  std::map<std::string, std::unique_ptr<DapConnection>> sessions_;
  // Never counted down, so a number is not given to a second adapter of this task.
  std::uint64_t adapters_started_ = 0;
};

}  // namespace

// Only sets things up: the work is done while the caller runs io. The lambda's shared pointer
// keeps the task alive until run() returns, even after the supervisor is gone, and task and
// supervisor share nothing but the queue.
std::shared_ptr<DapSupervisor> dap_session_start(boost::asio::io_context& io, base::EventSink sink,
                                                 DapTimings timings) {
  Executor executor = io.get_executor();
  auto queue = std::make_shared<Queue>(executor, true);
  auto task = std::make_shared<SessionTask>(executor, queue, std::move(sink), timings);
  asio::co_spawn(
      executor, [task]() -> Task<void> { co_await task->run(); }, asio::detached);
  return std::make_shared<Supervisor>(std::move(queue));
}

}  // namespace qor::dap
