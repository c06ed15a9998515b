#include "qor/agent/supervisor.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "agent_session.h"
#include "qor/agent/session_guard.h"
#include "qor/workspace/sandbox.h"

namespace qor::agent {
namespace {

// What the supervisor hands back to itself once a start has run as a task of its own: the
// session's table entry, events and reply, carried out in the supervisor.
struct StartFinished {
  std::string session_id;
  std::function<void()> settle;
};

// At the end of the process: every agent is asked to shut down; `done` once all have ended.
struct ShutDownAll {
  std::function<void()> done;
};

using QueueItem = std::variant<AgentCommand, StartFinished, ShutDownAll>;

// The unbounded command queue: a locked deque, with a one-slot channel that wakes the supervisor
// when it waits on an empty queue. It counts the starts still running, so that the supervisor
// outlives them and takes their results even after every sender has gone.
struct CommandQueue {
  explicit CommandQueue(const Executor& executor) : wake(executor, 1) {}

  bool push(QueueItem item) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      items.push_back(std::move(item));
    }
    wake.try_send(boost::system::error_code{});
    return true;
  }
  void start_began() {
    std::lock_guard lock(mutex);
    ++starts_running;
  }
  // Always taken: the supervisor waits for every start it began.
  void start_finished(StartFinished finished) {
    {
      std::lock_guard lock(mutex);
      --starts_running;
      items.push_back(std::move(finished));
    }
    wake.try_send(boost::system::error_code{});
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    wake.try_send(boost::system::error_code{});
  }
  // The next item, or nothing once the queue is closed and empty and no start runs.
  Task<std::optional<QueueItem>> next() {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (!items.empty()) {
          QueueItem item = std::move(items.front());
          items.pop_front();
          co_return std::optional<QueueItem>(std::move(item));
        }
        if (closed && starts_running == 0) co_return std::nullopt;
      }
      co_await wake.async_receive(asio::as_tuple(asio::use_awaitable));
    }
  }
  // Refuses later commands once the supervisor has ended.
  void end() {
    std::lock_guard lock(mutex);
    closed = true;
    items.clear();
  }

  std::mutex mutex;
  std::deque<QueueItem> items;
  bool closed = false;
  std::size_t starts_running = 0;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

class Runtime final : public AgentRuntime {
 public:
  explicit Runtime(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}
  ~Runtime() override { queue_->close(); }
  bool submit(AgentCommand command) override { return queue_->push(std::move(command)); }
  void shut_down_all(std::function<void()> done) override {
    // A supervisor that has ended has no agent left to ask.
    if (!queue_->push(ShutDownAll{done})) done();
  }

 private:
  std::shared_ptr<CommandQueue> queue_;
};

nlohmann::json state_event(const std::string& session_id, std::string_view state) {
  return {{"sessionId", session_id}, {"state", state}};
}

PermissionOutcome outcome_of_code(std::uint8_t code) {
  return code <= 4 ? static_cast<PermissionOutcome>(code) : PermissionOutcome::deny;
}

class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  Supervisor(Executor executor, std::shared_ptr<CommandQueue> queue, base::EventSink sink,
             HostToolsFactory tools, AgentTimings timings)
      : executor_(std::move(executor)),
        queue_(std::move(queue)),
        sink_(std::move(sink)),
        tools_(std::move(tools)),
        timings_(timings) {}

  Task<void> run() {
    while (auto item = co_await queue_->next()) {
      if (auto* command = std::get_if<AgentCommand>(&*item)) {
        co_await dispatch(std::move(*command));
      } else if (auto* finished = std::get_if<StartFinished>(&*item)) {
        co_await settle(std::move(*finished));
      } else {
        shut_down_all(std::move(std::get<ShutDownAll>(*item)));
      }
    }
    queue_->end();
    sessions_.clear();
  }

 private:
  // A command for a session that is still starting waits for that start, so the commands of one
  // session keep their order; every other session's commands go on meanwhile.
  Task<void> dispatch(AgentCommand command) {
    const std::string& id =
        std::visit([](const auto& c) -> const std::string& { return c.session_id; }, command);
    if (auto starting = starting_.find(id); starting != starting_.end()) {
      starting->second.push_back(std::move(command));
      co_return;
    }
    try {
      co_await std::visit([this](auto& c) { return handle(std::move(c)); }, command);
    } catch (const std::exception&) {
      // One faulty command must not end the supervisor: its reply, dropped unanswered, tells
      // the caller, and every other session goes on.
    }
  }

  Task<void> settle(StartFinished finished) {
    if (finished.settle) finished.settle();
    auto waiting = starting_.extract(finished.session_id);
    if (waiting.empty()) co_return;
    // One of these may begin another start of the session; the rest then wait for that one.
    for (AgentCommand& command : waiting.mapped()) co_await dispatch(std::move(command));
  }

  std::shared_ptr<AgentSession> find(const std::string& id) const {
    auto found = sessions_.find(id);
    return found == sessions_.end() ? nullptr : found->second;
  }

  void spawn(Task<void> task) { asio::co_spawn(executor_, std::move(task), asio::detached); }

  // A start runs as a task of its own: it may wait out a whole handshake.
  void begin_start(const std::string& id, Task<StartFinished> work) {
    starting_[id];
    queue_->start_began();
    spawn(run_start(shared_from_this(), id, std::move(work)));
  }

  static Task<void> run_start(std::shared_ptr<Supervisor> self, std::string id,
                              Task<StartFinished> work) {
    StartFinished finished{id, nullptr};
    try {
      finished = co_await std::move(work);
    } catch (const std::exception&) {
      // The start's reply goes unanswered, which its caller reports; the session's waiting
      // commands still go on.
    }
    self->queue_->start_finished(std::move(finished));
  }

  // A session id taken again: the old session leaves the table at once, and its agent goes
  // before the new one starts, so no process is left without an owner and its reader's "exited"
  // reaches the page before anything of the new session.
  std::shared_ptr<AgentSession> take_out(const std::string& id) {
    auto old = find(id);
    if (!old) return nullptr;
    sessions_.erase(id);
    cancel_pending_permissions(*old->sandbox);
    return old;
  }
  static Task<void> retire(std::shared_ptr<AgentSession> old, std::chrono::milliseconds grace) {
    if (!old || !old->child) co_return;
    co_await kill_agent_child(old);
    co_await wait_reader_done(old, grace);
  }

  Task<void> handle(command::Start c) {
    std::string id = c.session_id;
    begin_start(id, start_child(take_out(id), std::move(c)));
    co_return;
  }

  Task<StartFinished> start_child(std::shared_ptr<AgentSession> old, command::Start c) {
    co_await retire(std::move(old), timings_.shutdown_grace);
    auto started = co_await spawn_agent(c, sink_, tools_, timings_);
    std::string id = c.session_id;
    co_return StartFinished{id, [this, c = std::move(c), started = std::move(started)]() mutable {
                              finish_child_start(std::move(c), std::move(started));
                            }};
  }

  void finish_child_start(command::Start c, base::Outcome<StartedAgent, std::string> started) {
    if (!started) {
      nlohmann::json event = state_event(c.session_id, "failed");
      event["error"] = started.error();
      sink_("agent:state", std::move(event));
      c.reply.send(StartOutcome::failure(started.error()));
      return;
    }
    StartedAgent agent = std::move(started).value();
    sessions_[c.session_id] = agent.session;
    nlohmann::json event = state_event(c.session_id, "ready");
    event["agent"] = serialize_agent_info(agent.result.agent);
    event["capabilities"] = serialize_agent_capabilities(agent.result.capabilities);
    event["auth"] = serialize_auth_state(agent.result.auth);
    sink_("agent:state", std::move(event));
    c.reply.send(StartOutcome::success(std::move(agent.result)));
  }

  Task<void> handle(command::OpenInProcess c) {
    std::string id = c.session_id;
    begin_start(id, open_in_process(take_out(id), std::move(c)));
    co_return;
  }

  Task<StartFinished> open_in_process(std::shared_ptr<AgentSession> old, command::OpenInProcess c) {
    co_await retire(std::move(old), timings_.shutdown_grace);
    auto root = workspace::canonicalize_or_keep(c.workspace_root);
    auto sandbox = permission_state_new(c.session_id, sink_, c.policy);
    auto context = tools_ ? tools_(root, sandbox, c.session_id) : nullptr;
    auto session = std::make_shared<AgentSession>(executor_, nullptr, std::move(sandbox),
                                                  std::move(context), std::move(root));
    std::string id = c.session_id;
    co_return StartFinished{id, [this, c = std::move(c), session = std::move(session)] {
                              sessions_[c.session_id] = session;
                              sink_("agent:state", state_event(c.session_id, "ready"));
                              c.reply.send(std::monostate{});
                            }};
  }

  Task<void> handle(command::ToolCall c) {
    auto session = find(c.session_id);
    if (!session) {
      c.reply.send(
          HostToolOutcome::failure(rpc_error_new(kErrorSessionGone, "no such agent session")));
      co_return;
    }
    if (!session->tools) {
      c.reply.send(HostToolOutcome::failure(
          rpc_error_new(kErrorUnsupported, "unknown host tool: " + c.method)));
      co_return;
    }
    // The tool answers the page from its own task; the supervisor goes on at once.
    session->tools->dispatch(
        std::move(c.method), std::move(c.params),
        [reply = std::move(c.reply)](HostToolOutcome outcome) { reply.send(std::move(outcome)); });
  }

  Task<void> handle(command::Prompt c) {
    auto session = find(c.session_id);
    if (!session) {
      c.reply.send(PromptOutcome::failure("no such agent session"));
      co_return;
    }
    auto params = prompt_params(c.session_id, c.prompt, c.context, c.options,
                                current_guardrails(*session->sandbox));
    spawn(send_session_prompt(c.session_id, std::move(params), sink_, session, std::move(c.reply)));
  }

  Task<void> handle(command::Cancel c) {
    if (auto session = find(c.session_id)) {
      spawn(send_session_cancel(session, c.session_id, timings_.cancel_grace));
    }
    co_return;
  }

  Task<void> handle(command::PermissionAnswer c) {
    if (auto session = find(c.session_id)) {
      settle_permission(*session->sandbox, c.request_id, outcome_of_code(c.outcome));
    }
    co_return;
  }

  Task<void> handle(command::Unlock c) {
    if (auto session = find(c.session_id)) session->sandbox->unlock_path(std::move(c.path));
    co_return;
  }

  Task<void> handle(command::AllowOutside c) {
    if (auto session = find(c.session_id)) allow_outside(*session->sandbox, session->root, c.path);
    co_return;
  }

  Task<void> handle(command::SetPolicy c) {
    if (auto session = find(c.session_id)) session->sandbox->set_policy(c.policy);
    co_return;
  }

  Task<void> handle(command::Stop c) {
    auto session = find(c.session_id);
    if (!session) co_return;
    sessions_.erase(c.session_id);
    cancel_pending_permissions(*session->sandbox);
    spawn(send_shutdown(session, c.session_id, sink_, timings_.shutdown_grace));
  }

  // Every session in the table gets shutdown at once; `done` runs when the last has ended.
  void shut_down_all(ShutDownAll request) {
    auto sessions = std::exchange(sessions_, {});
    auto left = std::make_shared<std::atomic<std::size_t>>(sessions.size() + 1);
    auto one_ended = [left, done = std::move(request.done)] {
      if (left->fetch_sub(1) == 1 && done) done();
    };
    for (auto& [id, session] : sessions) {
      cancel_pending_permissions(*session->sandbox);
      spawn(shut_down_one(session, timings_.shutdown_grace, one_ended));
    }
    one_ended();
  }

  static Task<void> shut_down_one(std::shared_ptr<AgentSession> session,
                                  std::chrono::milliseconds grace, std::function<void()> ended) {
    co_await send_shutdown_at_exit(std::move(session), grace);
    ended();
  }

  Executor executor_;
  std::shared_ptr<CommandQueue> queue_;
  base::EventSink sink_;
  HostToolsFactory tools_;
  AgentTimings timings_;
  std::map<std::string, std::shared_ptr<AgentSession>> sessions_;
  // The sessions whose start runs, with the commands that arrived for them meanwhile.
  std::map<std::string, std::vector<AgentCommand>> starting_;
};

}  // namespace

std::shared_ptr<AgentRuntime> agent_state_new(asio::io_context& io, base::EventSink sink,
                                              HostToolsFactory tools, AgentTimings timings) {
  Executor executor = io.get_executor();
  auto queue = std::make_shared<CommandQueue>(executor);
  auto supervisor =
      std::make_shared<Supervisor>(executor, queue, std::move(sink), std::move(tools), timings);
  asio::co_spawn(
      executor, [supervisor]() -> Task<void> { co_await supervisor->run(); }, asio::detached);
  return std::make_shared<Runtime>(std::move(queue));
}

}  // namespace qor::agent
