#include "qor/agent/supervisor.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <map>
#include <utility>

#include "agent_session.h"
#include "qor/agent/session_guard.h"
#include "qor/workspace/sandbox.h"

namespace qor::agent {
namespace {

// The unbounded command queue: a locked deque, with a one-slot channel that wakes the supervisor
// when it waits on an empty queue.
struct CommandQueue {
  explicit CommandQueue(const Executor& executor) : wake(executor, 1) {}

  bool push(AgentCommand command) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      commands.push_back(std::move(command));
    }
    wake.try_send(boost::system::error_code{});
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    wake.try_send(boost::system::error_code{});
  }
  // The next command, or nothing once the queue is closed and empty.
  Task<std::optional<AgentCommand>> next() {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (!commands.empty()) {
          AgentCommand command = std::move(commands.front());
          commands.pop_front();
          co_return std::optional<AgentCommand>(std::move(command));
        }
        if (closed) co_return std::nullopt;
      }
      co_await wake.async_receive(asio::as_tuple(asio::use_awaitable));
    }
  }
  // Refuses later commands once the supervisor has ended.
  void end() {
    std::lock_guard lock(mutex);
    closed = true;
    commands.clear();
  }

  std::mutex mutex;
  std::deque<AgentCommand> commands;
  bool closed = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

class Runtime final : public AgentRuntime {
 public:
  explicit Runtime(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}
  ~Runtime() override { queue_->close(); }
  bool submit(AgentCommand command) override { return queue_->push(std::move(command)); }

 private:
  std::shared_ptr<CommandQueue> queue_;
};

nlohmann::json state_event(const std::string& session_id, std::string_view state) {
  return {{"sessionId", session_id}, {"state", state}};
}

PermissionOutcome outcome_of_code(std::uint8_t code) {
  return code <= 4 ? static_cast<PermissionOutcome>(code) : PermissionOutcome::deny;
}

class Supervisor {
 public:
  Supervisor(Executor executor, base::EventSink sink, HostToolsFactory tools, AgentTimings timings)
      : executor_(std::move(executor)),
        sink_(std::move(sink)),
        tools_(std::move(tools)),
        timings_(timings) {}

  Task<void> run(std::shared_ptr<CommandQueue> queue) {
    while (auto command = co_await queue->next()) {
      try {
        co_await std::visit([this](auto& c) { return handle(std::move(c)); }, *command);
      } catch (const std::exception&) {
        // One faulty command must not end the supervisor: its reply, dropped unanswered, tells
        // the caller, and every other session goes on.
      }
    }
    queue->end();
    sessions_.clear();
  }

 private:
  std::shared_ptr<AgentSession> find(const std::string& id) const {
    auto found = sessions_.find(id);
    return found == sessions_.end() ? nullptr : found->second;
  }

  void spawn(Task<void> task) { asio::co_spawn(executor_, std::move(task), asio::detached); }

  // A session id taken again: its old agent goes first, so no process is left without an owner.
  // Its reader's "exited" reaches the page before anything of the new session.
  Task<void> retire(const std::string& id) {
    auto old = find(id);
    if (!old) co_return;
    sessions_.erase(id);
    cancel_pending_permissions(*old->sandbox);
    if (old->child) {
      co_await kill_agent_child(old);
      co_await wait_reader_done(old, timings_.shutdown_grace);
    }
  }

  Task<void> handle(command::Start c) {
    co_await retire(c.session_id);
    auto started = co_await spawn_agent(c, sink_, tools_, timings_);
    if (!started) {
      nlohmann::json event = state_event(c.session_id, "failed");
      event["error"] = started.error();
      sink_("agent:state", std::move(event));
      c.reply.send(StartOutcome::failure(started.error()));
      co_return;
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
    co_await retire(c.session_id);
    auto root = workspace::canonicalize_or_keep(c.workspace_root);
    auto sandbox = permission_state_new(c.session_id, sink_, c.policy);
    auto context = tools_ ? tools_(root, sandbox, c.session_id) : nullptr;
    sessions_[c.session_id] = std::make_shared<AgentSession>(executor_, nullptr, std::move(sandbox),
                                                             std::move(context), std::move(root));
    sink_("agent:state", state_event(c.session_id, "ready"));
    c.reply.send(std::monostate{});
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

  Executor executor_;
  base::EventSink sink_;
  HostToolsFactory tools_;
  AgentTimings timings_;
  std::map<std::string, std::shared_ptr<AgentSession>> sessions_;
};

}  // namespace

std::shared_ptr<AgentRuntime> agent_state_new(asio::io_context& io, base::EventSink sink,
                                              HostToolsFactory tools, AgentTimings timings) {
  Executor executor = io.get_executor();
  auto queue = std::make_shared<CommandQueue>(executor);
  auto supervisor =
      std::make_shared<Supervisor>(executor, std::move(sink), std::move(tools), timings);
  asio::co_spawn(
      executor, [supervisor, queue]() -> Task<void> { co_await supervisor->run(queue); },
      asio::detached);
  return std::make_shared<Runtime>(std::move(queue));
}

}  // namespace qor::agent
