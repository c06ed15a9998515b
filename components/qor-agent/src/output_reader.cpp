/*
 * Two coroutines read an agent's standard output and standard error until a read fails or the pipe
 * ends, and split the bytes into lines. Output lines go through AgentLineRouter, which takes each
 * as a protocol message: requests go to the serve callback, session updates to the event sink, and
 * responses to the calls waiting in the pending table. Error lines become log events. When the
 * output ends, waiting calls and open permission requests are settled first, then the exit is
 * reported, and reader_done is closed last.
 */
#include <boost/asio/as_tuple.hpp>
#include <utility>

#include "agent_session.h"
#include "qor/base/json_writer.h"
#include "qor/base/utf8.h"

namespace qor::agent {
namespace {

// Bounds one read, not one line: the same LineSplitter is fed each chunk, so a line may span
// several.
constexpr std::size_t kReadChunk = 8192;

}  // namespace

void AgentLineRouter::handle_line(std::string_view line) {
  auto read = message_from_line(line);
  if (!read) {
    // A bad byte fails only its own line: the agent keeps running and its later lines count.
    std::string shown = base::utf8_decode_lossy(line);
    // The line may have failed for not being UTF-8 at all, so the event carries the lossy copy and
    // not the raw bytes.
    sink_("agent:log", {{"sessionId", session_id_},
                        {"level", "error"},
                        {"message", "non-protocol line on stdout (" + read.error() +
                                        "): " + std::string(base::utf8_trim(shown))}});
    return;
  }
  if (!read.value()) return;  // blank
  Message message = std::move(*read.value());
  switch (message_kind(message)) {
    case MessageKind::request:
      // message_kind reports a request only when both method and id are set, so both can be
      // dereferenced here. Absent params are passed on as JSON null.
      serve_(std::move(*message.method), message.params.value_or(nullptr), std::move(*message.id));
      return;
    case MessageKind::notification:
      if (*message.method == "session/update") {
        relay_update(message.params.value_or(nullptr));
      } else {
        // A notification has no id to answer to, so an unknown one is only logged.
        sink_("agent:log", {{"sessionId", session_id_},
                            {"level", "warn"},
                            {"message", "ignoring unknown notification: " + *message.method}});
      }
      return;
    case MessageKind::response:
      // The host numbers its calls with unsigned integers; a response with any other id matches no
      // call and is dropped.
      if (auto id = matchable_id(message)) {
        // An error takes precedence over a result, and a response with neither answers its call
        // with null.
        AgentAnswer answer = message.error ? AgentAnswer(std::move(*message.error))
                                           : AgentAnswer(message.result.value_or(nullptr));
        pending_.answer(*id, std::move(answer));
      }
      return;
  }
}

void AgentLineRouter::relay_update(nlohmann::json params) {
  // The page files an update under the session it names, so an agent may speak only for its own
  // session: anything else would write into another agent's conversation.
  const nlohmann::json* named = nullptr;
  if (params.is_object()) {
    auto found = params.find("sessionId");
    if (found != params.end()) named = &*found;
  }
  // The type is checked first because get_ref throws on a value that is not a string.
  if (named != nullptr && named->is_string() &&
      named->get_ref<const std::string&>() == session_id_) {
    // `named` points into params, so params may be moved only once `named` is no longer needed.
    sink_("agent:update", std::move(params));
    return;
  }
  std::string shown = named != nullptr ? base::json_compact(*named) : "none";
  sink_("agent:log",
        {{"sessionId", session_id_},
         {"level", "warn"},
         {"message", "ignoring session/update for a session this agent does not own: " + shown}});
}

void AgentLineRouter::handle_end() {
  pending_.drain(rpc_error_new(kErrorSessionGone, "the agent exited"));
}

Task<void> read_agent_output(std::string session_id, base::UniqueFd stdout_pipe,
                             std::shared_ptr<AgentSession> session, base::EventSink sink) {
  // release() gives up the descriptor, and the stream then owns it and closes it when the
  // coroutine ends.
  asio::posix::stream_descriptor out(session->executor, stdout_pipe.release());
  AgentLineRouter router(session_id, sink, session->pending,
                         [session](std::string method, nlohmann::json params, MessageId id) {
                           serve_host_tool_request(session, std::move(method), std::move(params),
                                                   std::move(id));
                         });
  LineSplitter lines;
  auto handle = [&](std::string_view line) { router.handle_line(line); };
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    // as_tuple returns the error as a value where it would otherwise be thrown, so end of file
    // just leaves the loop and the closing steps below still run.
    auto [ec, n] =
        co_await out.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    // Only the first n bytes are new; the rest of the buffer may hold data from an earlier read.
    lines.feed(std::string_view(buffer.data(), n), handle);
  }
  // Comes before handle_end so that a response in a last line without a newline can still reach
  // its call before the waiting calls are drained.
  lines.finish(handle);
  router.handle_end();
  cancel_pending_permissions(*session->sandbox);
  sink("agent:state", {{"sessionId", session_id}, {"state", "exited"}});
  // Closed last, so whoever waits on it finds the steps above already done.
  session->reader_done.close();
}

Task<void> read_agent_stderr(std::string session_id, base::UniqueFd stderr_pipe,
                             base::EventSink sink) {
  asio::posix::stream_descriptor err(co_await asio::this_coro::executor, stderr_pipe.release());
  LineSplitter lines;
  // Decoded lossily and always drained: an agent must never block on a full standard error.
  auto relay = [&](std::string_view line) {
    sink(
        "agent:log",
        {{"sessionId", session_id}, {"level", "info"}, {"message", base::utf8_decode_lossy(line)}});
  };
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    auto [ec, n] =
        co_await err.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    lines.feed(std::string_view(buffer.data(), n), relay);
  }
  lines.finish(relay);
}

void serve_host_tool_request(std::shared_ptr<AgentSession> session, std::string method,
                             nlohmann::json params, MessageId id) {
  auto tools = session->tools;
  // The id is moved out on the first call, so this callback must run at most once.
  auto answer = [session, id = std::move(id)](HostToolOutcome outcome) mutable {
    Message response = outcome ? rpc_response_new(std::move(id), outcome.value())
                               : rpc_error_response_new(std::move(id), outcome.error());
    // The callback is a plain function and cannot await the send, so it spawns a coroutine that
    // holds the session and the response until the send is over.
    asio::co_spawn(
        session->executor,
        [session, response = std::move(response)]() -> Task<void> {
          co_await agent_send(*session, response);  // a closed input is not reported
        },
        asio::detached);
  };
  if (!tools) {
    // Without a context there is no tool to run; the agent still gets its one answer.
    answer(
        HostToolOutcome::failure(rpc_error_new(kErrorUnsupported, "unknown host tool: " + method)));
    return;
  }
  tools->dispatch(std::move(method), std::move(params), std::move(answer));
}

}  // namespace qor::agent
