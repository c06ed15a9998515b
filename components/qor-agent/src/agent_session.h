#pragma once

// The record of one agent session and the tasks that work on it: the writer of the agent's
// standard input, the pending-request table, the output and standard-error readers, the cancel and
// stop tasks and the kill. Everything here runs as Asio coroutines on the shared io_context; the
// record itself is shared by the supervisor's table, the session's tasks and its readers.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qor/agent/permission.h"
#include "qor/agent/protocol.h"
#include "qor/agent/session_tools.h"
#include "qor/agent/supervisor.h"
#include "qor/base/event_sink.h"
#include "qor/base/process.h"

namespace qor::agent {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <class T>
using Task = asio::awaitable<T>;

// An asynchronous lock whose waiters get it in the order they asked: a one-slot channel used as a
// semaphore. Never held by a blocked thread, only by a suspended task.
class AsyncLock {
 public:
  explicit AsyncLock(const Executor& executor) : slot_(executor, 1) {}
  Task<void> lock();
  void unlock();

  // Releases the lock when the holding task leaves its scope.
  class Held {
   public:
    explicit Held(AsyncLock& lock) : lock_(&lock) {}
    ~Held() { lock_->unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    AsyncLock* lock_;
  };

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

// The agent's answer to one request of the host.
using AgentAnswer = std::variant<nlohmann::json, RpcError>;

// The one-shot slot a request waits on.
class AnswerSlot {
 public:
  explicit AnswerSlot(const Executor& executor) : channel_(executor, 1) {}
  // False when the slot was already answered or closed.
  bool deliver(AgentAnswer answer);
  // Ends the wait without an answer.
  void close() { channel_.close(); }
  // The answer, or nothing when the slot was closed unanswered.
  Task<std::optional<AgentAnswer>> wait();

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code, AgentAnswer)> channel_;
};

// The requests of the host still waiting for the agent, by id. The lock is held only for one
// insertion, removal or drain, never across a write or a wait.
class PendingTable {
 public:
  void insert(std::uint64_t id, std::shared_ptr<AnswerSlot> slot);
  void erase(std::uint64_t id);
  // Removes the entry of `id` and hands it `answer`; false when nothing waited under `id`.
  bool answer(std::uint64_t id, AgentAnswer answer);
  // Removes every entry and hands each `answer`; gives how many there were.
  std::size_t drain(const AgentAnswer& answer);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<AnswerSlot>> slots_;
};

// The child part of a session: the process, its standard input and its pidfd for the kill.
struct AgentChild {
  AgentChild(const Executor& executor, std::unique_ptr<base::ChildProcess> process,
             base::UniqueFd stdin_pipe);

  std::unique_ptr<base::ChildProcess> process;  // releasing it kills the group and reaps
  asio::posix::stream_descriptor stdin_stream;
  AsyncLock stdin_lock;                  // held for the writing of one whole line
  asio::posix::stream_descriptor pidfd;  // a copy of the process's pidfd, for an async wait
  AsyncLock process_lock;                // held for one kill and its wait
};

struct AgentSession {
  AgentSession(const Executor& executor, std::unique_ptr<AgentChild> child,
               std::shared_ptr<PermissionState> sandbox, std::shared_ptr<HostToolContext> tools,
               std::filesystem::path root);

  Executor executor;
  std::unique_ptr<AgentChild> child;  // absent for an in-process session
  std::shared_ptr<PermissionState> sandbox;
  std::shared_ptr<HostToolContext> tools;
  std::filesystem::path root;  // canonical workspace root
  PendingTable pending;
  std::atomic<std::uint64_t> next_id{1};
  // Closed by the output reader when it has ended (and so reported "exited").
  asio::experimental::concurrent_channel<void(boost::system::error_code)> reader_done;
};

// Runs `task` as a task of its own and waits until it has finished or `limit` has passed;
// nothing when the limit came first (the task then goes on alone).
template <class T>
Task<std::optional<T>> wait_at_most(Executor executor, Task<T> task,
                                    std::chrono::milliseconds limit) {
  using Channel =
      asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;
  auto done = std::make_shared<Channel>(executor, 1);
  asio::co_spawn(
      executor,
      [done, task = std::move(task)]() mutable -> Task<void> {
        std::optional<T> value(co_await std::move(task));
        done->try_send(boost::system::error_code{}, std::move(value));
      },
      asio::detached);
  asio::co_spawn(
      executor,
      [done, limit]() -> Task<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        co_await timer.async_wait(asio::use_awaitable);
        done->try_send(boost::system::error_code{}, std::nullopt);
      },
      asio::detached);
  co_return co_await done->async_receive(asio::use_awaitable);
}

// Waits `delay` on the current executor.
Task<void> sleep_for(std::chrono::milliseconds delay);

// Writes `message` as one line to the agent. Nothing on success, else the failure text.
Task<std::optional<std::string>> agent_send(AgentSession& session, const Message& message);

// Sends a request with the session's next id and waits for its answer.
Task<base::Outcome<nlohmann::json, std::string>> agent_request(
    std::shared_ptr<AgentSession> session, std::string method, nlohmann::json params);

// The prompt task: busy, the session/prompt request, idle, then the reply.
Task<void> send_session_prompt(std::string session_id, nlohmann::json params, base::EventSink sink,
                               std::shared_ptr<AgentSession> session, Reply<PromptOutcome> reply);

// The params of session/prompt for the page's prompt, context and options.
nlohmann::json prompt_params(const std::string& session_id, const nlohmann::json& prompt,
                             const nlohmann::json& context, const nlohmann::json& options,
                             const Guardrails& guardrails);

// Sorts each line of the agent's standard output into its kind and handles it; the output reader
// is this over a pipe. `serve` is handed each request of the agent.
class AgentLineRouter {
 public:
  using ServeRequest = std::function<void(std::string method, nlohmann::json params, MessageId id)>;
  AgentLineRouter(std::string session_id, base::EventSink sink, PendingTable& pending,
                  ServeRequest serve)
      : session_id_(std::move(session_id)),
        sink_(std::move(sink)),
        pending_(pending),
        serve_(std::move(serve)) {}

  // One line without its line feed (a carriage return before it may remain).
  void handle_line(std::string_view line);
  // The output ended: every waiting request fails with kErrorSessionGone "the agent exited".
  void handle_end();

 private:
  // Relays a session/update that names this session; drops and logs any other.
  void relay_update(nlohmann::json params);

  std::string session_id_;
  base::EventSink sink_;
  PendingTable& pending_;
  ServeRequest serve_;
};

// Splits a byte stream into lines: each complete line (without "\n" and one "\r" before it) goes
// to `line`; finish() hands over a last line that had no line feed.
class LineSplitter {
 public:
  template <class F>
  void feed(std::string_view bytes, F&& line) {
    for (char c : bytes) {
      if (c != '\n') {
        partial_.push_back(c);
        continue;
      }
      if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
      line(std::string_view(partial_));
      partial_.clear();
    }
  }
  template <class F>
  void finish(F&& line) {
    if (partial_.empty()) return;
    if (partial_.back() == '\r') partial_.pop_back();
    line(std::string_view(partial_));
    partial_.clear();
  }

 private:
  std::string partial_;
};

Task<void> read_agent_output(std::string session_id, base::UniqueFd stdout_pipe,
                             std::shared_ptr<AgentSession> session, base::EventSink sink);
Task<void> read_agent_stderr(std::string session_id, base::UniqueFd stderr_pipe,
                             base::EventSink sink);

// Serves one request of the agent and writes the answer with the request's id unchanged.
void serve_host_tool_request(std::shared_ptr<AgentSession> session, std::string method,
                             nlohmann::json params, MessageId id);

Task<void> send_session_cancel(std::shared_ptr<AgentSession> session, std::string session_id,
                               std::chrono::milliseconds grace);
Task<void> send_shutdown(std::shared_ptr<AgentSession> session, std::string session_id,
                         base::EventSink sink, std::chrono::milliseconds grace);
// The end of the process: shutdown, up to `grace` for the agent to end by itself, then the kill.
// Unlike a stop, an agent that ends at once is not waited for any longer.
Task<void> send_shutdown_at_exit(std::shared_ptr<AgentSession> session,
                                 std::chrono::milliseconds grace);
// Kills the agent's process group and waits until the agent has ended (and is reaped).
Task<void> kill_agent_child(std::shared_ptr<AgentSession> session);
// Reaps the agent as soon as it ends, killed or not, so no zombie waits for the session's release.
Task<void> reap_when_ended(std::shared_ptr<AgentSession> session);
// Waits until the session's output reader has ended, at most `limit`.
Task<void> wait_reader_done(std::shared_ptr<AgentSession> session, std::chrono::milliseconds limit);

struct StartedAgent {
  std::shared_ptr<AgentSession> session;
  InitializeResult result;
};

// Starts the agent of `spec` and performs the initialize handshake.
Task<base::Outcome<StartedAgent, std::string>> spawn_agent(const command::Start& start,
                                                           const base::EventSink& sink,
                                                           const HostToolsFactory& tools,
                                                           const AgentTimings& timings);

}  // namespace qor::agent
