#include <fcntl.h>

#include <boost/asio/as_tuple.hpp>
#include <utility>

#include "agent_session.h"

namespace qor::agent {
namespace {

// Writes one of the two unanswered requests. An agent that does not read its input must not hold
// the cancel or the stop back: the write gets at most `limit`, then the task goes on without it.
Task<void> send_unawaited(std::shared_ptr<AgentSession> session, Message message,
                          std::chrono::milliseconds limit) {
  if (!session->child) co_return;  // no process: the write would fail anyway
  auto write = [](std::shared_ptr<AgentSession> s, Message m) -> Task<bool> {
    co_await agent_send(*s, m);  // a failed write is ignored
    co_return true;
  };
  co_await wait_at_most(session->executor, write(session, std::move(message)), limit);
}

Message shutdown_message() {
  return rpc_message_new(kShutdownRequestId, "shutdown", nlohmann::json::object());
}

}  // namespace

Task<void> send_session_cancel(std::shared_ptr<AgentSession> session, std::string session_id,
                               std::chrono::milliseconds grace) {
  // Built outside the co_await: g++ 12 cannot compile braced JSON inside one.
  nlohmann::json params = nlohmann::json::object();
  params["sessionId"] = session_id;
  Message cancel = rpc_message_new(kCancelRequestId, "session/cancel", std::move(params));
  co_await send_unawaited(session, std::move(cancel), grace);
  co_await sleep_for(grace);
  // The table is drained before the kill, so an answer that arrives meanwhile finds no waiter
  // and the reader's exit steps after the kill find the table empty.
  if (session->pending.drain(rpc_error_new(kErrorSessionGone, "cancelled")) > 0) {
    co_await kill_agent_child(session);
  }
}

Task<void> send_shutdown(std::shared_ptr<AgentSession> session, std::string session_id,
                         base::EventSink sink, std::chrono::milliseconds grace) {
  co_await send_unawaited(session, shutdown_message(), grace);
  co_await sleep_for(grace);
  co_await kill_agent_child(session);
  nlohmann::json stopped = nlohmann::json::object();
  stopped["sessionId"] = session_id;
  stopped["state"] = "stopped";
  sink("agent:state", std::move(stopped));
}

Task<void> send_shutdown_at_exit(std::shared_ptr<AgentSession> session,
                                 std::chrono::milliseconds grace) {
  if (!session->child) co_return;
  // The agent has ended once its output has: the reader sees that end.
  auto ask = [](std::shared_ptr<AgentSession> s) -> Task<bool> {
    co_await agent_send(*s, shutdown_message());  // a failed write is ignored
    co_await s->reader_done.async_receive(asio::as_tuple(asio::use_awaitable));
    co_return true;
  };
  co_await wait_at_most(session->executor, ask(session), grace);
  co_await kill_agent_child(session);
}

Task<void> kill_agent_child(std::shared_ptr<AgentSession> session) {
  if (!session->child) co_return;
  AgentChild& child = *session->child;
  co_await child.process_lock.lock();
  AsyncLock::Held held(child.process_lock);
  // The group goes, so helpers the agent started die with it. The pid cannot have been reused:
  // the child is ours and not reaped until below.
  child.process->kill();
  if (!child.process->try_wait()) {
    if (child.pidfd.is_open()) {
      co_await child.pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                      asio::as_tuple(asio::use_awaitable));
    }
    if (!child.process->try_wait()) child.process->wait();
  }
}

Task<void> reap_when_ended(std::shared_ptr<AgentSession> session) {
  if (!session->child) co_return;
  base::ChildProcess& process = *session->child->process;
  // A descriptor of its own: the kill waits on the session's copy under the process lock.
  int copy = ::fcntl(process.pidfd(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) co_return;
  asio::posix::stream_descriptor pidfd(session->executor, copy);
  co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                            asio::as_tuple(asio::use_awaitable));
  process.try_wait();
}

Task<void> wait_reader_done(std::shared_ptr<AgentSession> session,
                            std::chrono::milliseconds limit) {
  auto wait = [](std::shared_ptr<AgentSession> s) -> Task<bool> {
    co_await s->reader_done.async_receive(asio::as_tuple(asio::use_awaitable));
    co_return true;
  };
  co_await wait_at_most(session->executor, wait(session), limit);
}

}  // namespace qor::agent
