// One hook connection: the peer check, the measured executable, the hello, consent, the welcome,
// then requests handed to the desk until the client leaves or the connection is told to close.

#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "qor/base/async_queue.h"
#include "qor/base/hmac.h"
#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "qor/hook/server.h"

namespace qor::hook {

namespace asio = boost::asio;
using asio::awaitable;
using asio::local::stream_protocol;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadBuffer = 65536;

// What reading one line gave. The text goes to an out parameter: g++ 12 can free a class-type
// result of co_await too early when it initialises a local.
enum class LineKind { line, ended, too_long };

// The state one connection shares with its close signal and its writer; everything in it is
// touched only on the connection's strand.
struct Conn {
  explicit Conn(const asio::any_io_executor& executor)
      : strand(asio::make_strand(executor)), socket(strand) {}
  asio::strand<asio::any_io_executor> strand;
  stream_protocol::socket socket;
  std::string buffer;
  bool closing = false;  // the close signal's permit
};

// The next line, without its line feed (and a carriage return before it). A line over `limit`
// bytes is judged as soon as that many bytes arrived without an end; text that is not UTF-8 and a
// failed read both end the stream. A last line may end at the end of the stream.
awaitable<LineKind> read_line(Conn& conn, std::size_t limit, std::string& out) {
  out.clear();
  if (conn.closing) co_return LineKind::ended;
  // Room for the line, a carriage return and the line feed.
  std::size_t cap = limit + 2;
  auto [ec, n] = co_await asio::async_read_until(
      conn.socket, asio::dynamic_buffer(conn.buffer, std::max(cap, kReadBuffer)), '\n', kAwait);
  if (ec == asio::error::eof && !conn.buffer.empty() &&
      conn.buffer.find('\n') == std::string::npos) {
    out = std::exchange(conn.buffer, {});
  } else if (ec == asio::error::not_found) {
    co_return LineKind::too_long;
  } else if (ec) {
    co_return LineKind::ended;
  } else {
    out = conn.buffer.substr(0, n - 1);
    conn.buffer.erase(0, n);
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  if (out.size() > limit) co_return LineKind::too_long;
  if (!base::utf8_valid(out)) co_return LineKind::ended;
  co_return LineKind::line;
}

awaitable<void> write_frame(Conn& conn, std::string text) {
  text.push_back('\n');
  (void)co_await asio::async_write(conn.socket, asio::buffer(text), kAwait);
}

void close_now(Conn& conn) {
  boost::system::error_code ignored;
  conn.socket.shutdown(stream_protocol::socket::shutdown_both, ignored);
  conn.socket.close(ignored);
}

struct WriterParts {
  std::shared_ptr<Conn> conn;
  std::shared_ptr<base::AsyncQueue<std::string>> queue;
  // Bytes queued and not yet written, line feeds counted.
  std::shared_ptr<std::atomic<std::size_t>> queued;
};

// Takes ownership of `raw`: coroutines here take one plain pointer, since g++ 12 mishandles
// class-type parameters (shared pointers, executors) of coroutines.
awaitable<void> writer(WriterParts* raw) {
  std::unique_ptr<WriterParts> parts(raw);
  for (;;) {
    auto text = co_await parts->queue->next();
    if (!text) break;
    text->push_back('\n');
    auto [ec, n] = co_await asio::async_write(parts->conn->socket, asio::buffer(*text), kAwait);
    parts->queued->fetch_sub(text->size());
    if (ec) break;
  }
  parts->queue->end();
}

std::string in_quotes(const std::string& name) { return "\"" + name + "\""; }

// Measures the peer on the blocking pool and resumes here with the result.
awaitable<std::optional<MeasuredExe>> measure(const asio::any_io_executor& blocking,
                                              const std::shared_ptr<HookShared>& shared, pid_t pid,
                                              std::string& error) {
  using Channel = asio::experimental::concurrent_channel<void(
      boost::system::error_code, std::optional<MeasuredExe>, std::string)>;
  auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  asio::post(blocking, [channel, shared, pid] {
    std::string failure;
    auto measured = measure_process_exe(pid, shared->exe_cache(), &failure);
    channel->try_send(boost::system::error_code{}, std::move(measured), std::move(failure));
  });
  auto [ec, measured, failure] = co_await channel->async_receive(kAwait);
  error = std::move(failure);
  if (ec) co_return std::nullopt;
  co_return measured;
}

awaitable<bool> ask(HookShared& shared, const AppIdent& ident, const MeasuredExe& exe) {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;
  auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  if (!shared.callbacks().ask_consent) co_return false;
  shared.callbacks().ask_consent(
      ident, exe, [channel](bool allow) { channel->try_send(boost::system::error_code{}, allow); });
  auto [ec, allow] = co_await channel->async_receive(kAwait);
  co_return !ec && allow;
}

// The parameters are references into run()'s frame (see writer()).
awaitable<void> serve(const std::shared_ptr<Conn>& conn, const asio::any_io_executor& blocking,
                      const std::shared_ptr<HookShared>& shared) {
  const Limits& limits = shared->limits();

  // Same user only: anyone else is closed before a byte is read or written.
  auto creds = peer_creds(conn->socket.native_handle());
  if (!creds || creds->uid != ::geteuid()) {
    shared->log("warn", "refused a hook connection from uid " +
                            (creds ? std::to_string(creds->uid) : std::string("unknown")));
    co_return;
  }

  asio::steady_timer deadline(conn->strand);
  deadline.expires_after(limits.hello_deadline);
  // Shared with the timer's handler, which may run after this frame has moved on.
  auto late = std::make_shared<bool>(false);
  deadline.async_wait([conn, late](boost::system::error_code ec) {
    if (ec) return;
    *late = true;
    boost::system::error_code ignored;
    conn->socket.cancel(ignored);
  });

  std::string measure_error;
  auto measured = co_await measure(blocking, shared, creds->pid, measure_error);

  std::string first;
  LineKind first_kind = LineKind::ended;
  if (!*late) first_kind = co_await read_line(*conn, limits.line_limit, first);
  deadline.cancel();
  if (first_kind == LineKind::too_long) {
    shared->log("warn", "a hook connection sent a bad hello: the hello is over " +
                            std::to_string(limits.line_limit) + " bytes");
    co_return;
  }
  if (first_kind == LineKind::ended) {
    shared->log("warn", "a hook connection said nothing and was closed");
    co_return;
  }
  auto parsed = parse_frame(first);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    co_await write_frame(*conn, error_frame(kBadHello));
    shared->log("warn", "a hook connection sent a bad hello: " + *error);
    co_return;
  }
  auto& frame = std::get<Frame>(parsed);
  if (!std::holds_alternative<Hello>(frame)) {
    co_await write_frame(*conn, error_frame(kBadHello));
    shared->log("warn", "a hook connection did not start with hello");
    co_return;
  }
  Hello hello = std::get<Hello>(std::move(frame));
  if (!base::constant_time_equal(hello.secret, shared->secret())) {
    shared->log("warn",
                "refused a hook connection from " + in_quotes(hello.app.name) + ": wrong secret");
    co_return;
  }
  // The hello's hash is only a claim; the measured one is what the program is.
  if (!measured || base::ascii_lower(hello.app.exe_hash) != measured->exe_hash) {
    co_await write_frame(*conn, error_frame(kNotAllowed));
    shared->log("warn", "refused a hook connection from " + in_quotes(hello.app.name) + " (" +
                            hash12(hello.app.exe_hash) +
                            "): the program does not match its exeHash");
    co_return;
  }
  AppIdent ident{hello.app.name, measured->exe_hash};
  if (!co_await ask(*shared, ident, *measured)) {
    co_await write_frame(*conn, error_frame(kNotAllowed));
    shared->log("warn", "refused a hook connection from " + in_quotes(ident.name) + " (" +
                            hash12(ident.exe_hash) + "): not allowed");
    co_return;
  }

  std::string name = "hook:" + std::to_string(shared->next_number());
  auto queue = std::make_shared<base::AsyncQueue<std::string>>(conn->strand, false);
  std::weak_ptr<Conn> weak = conn;
  HookClient client;
  client.app = ident;
  auto close = [weak] {
    auto held = weak.lock();
    if (!held) return;
    asio::post(held->strand, [held] {
      held->closing = true;
      boost::system::error_code ignored;
      held->socket.cancel(ignored);
    });
  };
  auto queued = std::make_shared<std::atomic<std::size_t>>(0);
  // Every line for the client goes through here: past the bound the client is not reading, and
  // it is closed rather than held in memory.
  auto push = [queue, queued, close, owner = std::weak_ptr<HookShared>(shared), name,
               bound = limits.max_queued_bytes](std::string line) {
    std::size_t size = line.size() + 1;
    std::size_t before = queued->fetch_add(size);
    if (before + size > bound) {
      queued->fetch_sub(size);
      auto held = owner.lock();
      if (!queue->closed() && held) {
        queue->close();
        held->log("warn", name + " is not reading: more than " + std::to_string(bound) +
                              " bytes wait for it; closed");
      }
      close();
      return false;
    }
    if (queue->push(line)) return true;
    queued->fetch_sub(size);
    return false;
  };
  client.queue = push;
  client.close = close;
  shared->enter(name, std::move(client));
  shared->log("info", in_quotes(ident.name) + " (" + hash12(ident.exe_hash) +
                          ") connected over the local hook as " + name);
  push(welcome_frame(name));
  asio::co_spawn(conn->strand, writer(new WriterParts{conn, queue, queued}), asio::detached);

  std::string line;
  for (;;) {
    LineKind kind = co_await read_line(*conn, limits.line_limit, line);
    if (kind == LineKind::ended) break;
    if (kind == LineKind::too_long) {
      shared->log("warn", name + " sent a frame over " + std::to_string(limits.line_limit) +
                              " bytes; closed");
      break;
    }
    auto next = parse_frame(line);
    if (auto* error = std::get_if<std::string>(&next)) {
      shared->log("warn", name + " sent a bad frame: " + *error);
      continue;
    }
    auto* request = std::get_if<Request>(&std::get<Frame>(next));
    if (request == nullptr) continue;  // a second hello is ignored
    if (method_allowed(request->method)) {
      if (shared->callbacks().route) {
        shared->callbacks().route(name, request->id, request->method, request->params);
      }
      continue;
    }
    shared->log("warn", name + " asked for " + request->method + ": not allowed over the hook");
    if (request->id) push(refused_method_frame(*request->id, request->method));
  }

  shared->remove(name);
  queue->close();
  shared->log("info", name + " (" + in_quotes(ident.name) + ") disconnected from the local hook");
}

struct Session {
  std::shared_ptr<Conn> conn;
  asio::any_io_executor blocking;
  std::shared_ptr<HookShared> shared;
};

// Takes ownership of `raw` (see writer()).
awaitable<void> run(Session* raw) {
  std::unique_ptr<Session> session(raw);
  co_await serve(session->conn, session->blocking, session->shared);
  close_now(*session->conn);
  session->shared->live.fetch_sub(1);
}

}  // namespace

void start_hook_connection(const asio::any_io_executor& executor,
                           const asio::any_io_executor& blocking,
                           std::shared_ptr<HookShared> shared, base::UniqueFd socket) {
  auto conn = std::make_shared<Conn>(executor);
  boost::system::error_code ec;
  conn->socket.assign(stream_protocol(), socket.get(), ec);
  if (ec) return;
  socket.release();
  shared->live.fetch_add(1);
  auto strand = conn->strand;
  asio::co_spawn(strand, run(new Session{std::move(conn), blocking, std::move(shared)}),
                 asio::detached);
}

}  // namespace qor::hook
