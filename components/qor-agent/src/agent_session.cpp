/*
 * Carries requests to an agent's standard input and brings the answers back to the coroutines that
 * asked. A prompt passes through agent_request, which files a slot under a fresh id, has
 * agent_send write the line, then suspends on the slot. Whoever reads the agent's output completes
 * it through PendingTable::answer, or fails all waiters at once through drain. The table's mutex
 * and the stdin lock are separate, so an answer can be matched while another task is still
 * writing.
 */
#include "agent_session.h"

#include <fcntl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <utility>

#include "qor/base/os_error.h"
#include "qor/base/utf8.h"

namespace qor::agent {

// The channel buffers one element, so the first send completes and holds the lock; a second send
// stays suspended until unlock() takes the element out.
Task<void> AsyncLock::lock() {
  co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
}

void AsyncLock::unlock() {
  slot_.try_receive([](boost::system::error_code) {});
}

// try_send never suspends, so the thread that delivers an answer is not held up by the waiter.
bool AnswerSlot::deliver(AgentAnswer answer) {
  return channel_.try_send(boost::system::error_code{}, std::move(answer));
}

Task<std::optional<AgentAnswer>> AnswerSlot::wait() {
  auto [ec, answer] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
  // An error here means the channel was closed, which the caller sees as an empty optional rather
  // than an exception.
  if (ec) co_return std::nullopt;
  co_return std::optional<AgentAnswer>(std::move(answer));
}

void PendingTable::insert(std::uint64_t id, std::shared_ptr<AnswerSlot> slot) {
  std::lock_guard lock(mutex_);
  slots_[id] = std::move(slot);
}

void PendingTable::erase(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  slots_.erase(id);
}

bool PendingTable::answer(std::uint64_t id, AgentAnswer answer) {
  std::shared_ptr<AnswerSlot> slot;
  {
    std::lock_guard lock(mutex_);
    auto found = slots_.find(id);
    if (found == slots_.end()) return false;
    // The slot is taken out of the table under the mutex but answered after it is released, so no
    // waiter's work runs under the lock. Removing it also makes a second answer with the same id
    // return false.
    slot = std::move(found->second);
    slots_.erase(found);
  }
  slot->deliver(std::move(answer));  // a waiter that gave up drops it
  return true;
}

std::size_t PendingTable::drain(const AgentAnswer& answer) {
  std::map<std::uint64_t, std::shared_ptr<AnswerSlot>> taken;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the table in one step, so an id is answered either here or by answer(), not
    // by both.
    taken.swap(slots_);
  }
  for (auto& [id, slot] : taken) slot->deliver(answer);
  return taken.size();
}

std::size_t PendingTable::size() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

namespace {

// The stream descriptor closes what it owns, so it gets its own copy and leaves the process's
// pidfd open. A negative descriptor is passed through unchanged.
int duplicate_fd(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

}  // namespace

// The pidfd is read through the member because the parameter has already been moved from; this
// relies on process being declared before pidfd.
AgentChild::AgentChild(const Executor& executor, std::unique_ptr<base::ChildProcess> child,
                       base::UniqueFd stdin_pipe)
    : process(std::move(child)),
      stdin_stream(executor, stdin_pipe.release()),
      stdin_lock(executor),
      pidfd(executor, duplicate_fd(process->pidfd())),
      process_lock(executor) {}

AgentSession::AgentSession(const Executor& executor, std::unique_ptr<AgentChild> child,
                           std::shared_ptr<PermissionState> sandbox,
                           std::shared_ptr<HostToolContext> tools, std::filesystem::path root)
    : executor(executor),
      child(std::move(child)),
      sandbox(std::move(sandbox)),
      tools(std::move(tools)),
      root(std::move(root)),
      reader_done(executor, 1) {}

Task<void> sleep_for(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  // as_tuple turns a cancelled timer into a normal return instead of an exception.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

Task<std::optional<std::string>> agent_send(AgentSession& session, const Message& message) {
  if (!session.child) co_return std::string("this agent has no child process");
  // Serialised before the lock is taken, so the lock covers only the write itself.
  const std::string line = message_to_line(message);
  AgentChild& child = *session.child;
  co_await child.stdin_lock.lock();
  // Held only releases, so it must be created after lock() has completed; otherwise it would free
  // a lock that another writer holds.
  AsyncLock::Held held(child.stdin_lock);
  // async_write goes on after partial writes until every byte is out. A pipe has no user-space
  // buffer, so there is nothing to flush after it.
  auto [ec, written] = co_await asio::async_write(child.stdin_stream, asio::buffer(line),
                                                  asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (ec) {
    // Only system errors carry an errno value that os_error_text can name; Asio's own categories
    // supply their own message.
    std::string text = ec.category() == boost::system::system_category()
                           ? base::os_error_text(ec.value())
                           : ec.message();
    co_return "agent stdin closed: " + text;
  }
  co_return std::nullopt;
}

Task<base::Outcome<nlohmann::json, std::string>> agent_request(
    std::shared_ptr<AgentSession> session, std::string method, nlohmann::json params) {
  using Result = base::Outcome<nlohmann::json, std::string>;
  // Checked before an id is taken: a session without a process never numbers a request.
  if (!session->child) co_return Result::failure("this agent has no child process");
  const std::uint64_t id = session->next_id.fetch_add(1);
  auto slot = std::make_shared<AnswerSlot>(session->executor);
  // Filed before the write, since the agent may answer before agent_send has even returned.
  session->pending.insert(id, slot);
  // A request that is given up (its deadline passed, its task destroyed) leaves no entry behind
  // for a later cancel to mistake for a pending one.
  struct Forget {
    AgentSession& session;
    std::uint64_t id;
    // After a normal answer the entry is already gone and this erase does nothing.
    ~Forget() { session.pending.erase(id); }
  } forget{*session, id};

  if (auto failed = co_await agent_send(*session, rpc_message_new(id, method, std::move(params)))) {
    co_return Result::failure(std::move(*failed));
  }
  std::optional<AgentAnswer> answer = co_await slot->wait();
  // Reached when the slot was closed without a value. An exit reported by draining the table
  // arrives as an RpcError and takes the next branch.
  if (!answer) co_return Result::failure("the agent exited before answering");
  if (auto* error = std::get_if<RpcError>(&*answer)) {
    co_return Result::failure(rpc_error_text(*error));
  }
  co_return Result::success(std::get<nlohmann::json>(std::move(*answer)));
}

namespace {

nlohmann::json state_event(const std::string& session_id, std::string_view state) {
  return {{"sessionId", session_id}, {"state", state}};
}

}  // namespace

Task<void> send_session_prompt(std::string session_id, nlohmann::json params, base::EventSink sink,
                               std::shared_ptr<AgentSession> session, Reply<PromptOutcome> reply) {
  sink("agent:state", state_event(session_id, "busy"));
  auto outcome = co_await agent_request(session, "session/prompt", std::move(params));
  // Sent on success and failure alike, and before the reply, so a failed prompt does not leave the
  // session shown as busy.
  sink("agent:state", state_event(session_id, "idle"));
  if (outcome) {
    reply.send(PromptOutcome::success(std::move(outcome).value()));
  } else {
    reply.send(PromptOutcome::failure(outcome.error()));
  }
}

nlohmann::json prompt_params(const std::string& session_id, const nlohmann::json& prompt,
                             const nlohmann::json& context, const nlohmann::json& options,
                             const Guardrails& guardrails) {
  nlohmann::json params = nlohmann::json::object();
  params["sessionId"] = session_id;
  params["prompt"] = prompt;
  params["context"] = context;
  if (options.is_object()) {
    for (const auto& [name, value] : options.items()) {
      // These names belong to the host: an option called "guardrails" or "sessionId" cannot
      // replace the real value.
      if (name == "prompt" || name == "context" || name == "sessionId" || name == "guardrails") {
        continue;
      }
      // Blank text counts as not set. With {"a": "  ", "b": 0} only "b" is passed on, since
      // numbers, false and null are kept.
      if (value.is_string() && base::utf8_trim(value.get_ref<const std::string&>()).empty()) {
        continue;
      }
      params[name] = value;
    }
  }
  params["guardrails"] = guardrails_to_value(guardrails);
  return params;
}

}  // namespace qor::agent
