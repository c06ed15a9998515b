// Election and links: the host listens on the loopback interface, every other window joins it,
// and when the host's link ends a joined window tries the lock again and may take over.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <variant>

#include "core/app_identity.h"
#include "core/app_log.h"
#include "core/events.h"
#include "core/runtime.h"
#include "core/runtime_asio.h"
#include "desk/desk.h"
#include "desk/desk_host.h"
#include "desk/desk_link.h"
#include "qor/base/accept_pacer.h"
#include "qor/base/app_data.h"
#include "qor/base/file_lock.h"
#include "qor/base/os_error.h"
#include "qor/base/utf8.h"
#include "qor/desk/frames.h"
#include "qor/desk/handshake.h"
#include "qor/desk/host_file.h"
#include "qor/desk/records.h"
#include "qor/desk/texts.h"

namespace qor::shell {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using nlohmann::json;

namespace {

// Makes an awaited operation give its error code inside a tuple instead of throwing, so closed
// links and passed deadlines are handled with plain tests.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();

// One line from `socket` (its line feed and a carriage return before it removed), or nothing at
// the end of the stream, on a read error, on a line longer than `cap` or one that is not UTF-8.
awaitable<std::optional<std::string>> read_line(tcp::socket& socket, std::string& buffer,
                                                std::size_t cap) {
  // The read may bring in bytes past the line feed, so each read of one socket must be given the
  // same buffer. With "ab\r\ncd" in it, n is 4: the line is first taken as "ab\r", the erase
  // leaves "cd" for the next call, and then the carriage return is cut off.
  auto [ec, n] =
      co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, cap), '\n', kAwait);
  if (ec) co_return std::nullopt;
  std::string line = buffer.substr(0, n - 1);
  buffer.erase(0, n);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!base::utf8_valid(line)) co_return std::nullopt;
  co_return line;
}

// read_line with a deadline: when it passes the socket is closed.
awaitable<std::optional<std::string>> read_line_within(tcp::socket& socket, std::string& buffer,
                                                       std::size_t cap,
                                                       std::chrono::milliseconds limit,
                                                       bool* late = nullptr) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(limit);
  // Closing the socket makes the pending read fail, which is how the deadline ends read_line. The
  // late flag lets the caller tell this from a peer that closed the connection.
  timer.async_wait([&socket, late](boost::system::error_code ec) {
    if (ec) return;
    if (late != nullptr) *late = true;
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  auto line = co_await read_line(socket, buffer, cap);
  timer.cancel();
  co_return line;
}

// Each socket gets a strand of its own, so the handlers of one connection do not overlap while
// different connections can still run in parallel.
tcp::socket new_socket() { return tcp::socket(asio::make_strand(shared_runtime())); }

// A loopback stream socket that is not inherited by the windows this one starts.
std::optional<std::string> open_cloexec(tcp::socket& socket) {
  // Close-on-exec is set in the call that creates the descriptor, which leaves no gap in which a
  // process started from another thread could inherit it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string(std::strerror(errno));
  boost::system::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  // A failed assign leaves the descriptor with this function, so it has to be closed here.
  if (ec) {
    ::close(fd);
    return ec.message();
  }
  return std::nullopt;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// ---- host side -----------------------------------------------------------------------------

void handle_host_frame(App& app, const std::shared_ptr<DeskLink>& link, const std::string& label,
                       const json& frame) {
  // The label comes from the hello and not from the frame, so a window's calls, answers and pushes
  // are carried under the id it joined with. Kinds without a branch here are ignored.
  const std::string kind = frame["t"].get<std::string>();
  if (kind == "ret") {
    if (auto ret = desk::read_ret(frame)) link->pending().take(ret->first, ret->second);
  } else if (kind == "call") {
    desk::CallFrame call = desk::read_call(frame);
    // The call runs apart from the read loop, which stays free to take ret frames that arrive on
    // this same link. The closure shares ownership of the link, so a reply may come after the
    // connection has ended; send then returns false and the reply is dropped.
    run_on_runtime([&app, link, label, call = std::move(call)] {
      desk_host_op(app, label, call.op, call.args, [link, n = call.n](desk::Reply reply) {
        link->send(desk::ret_frame_text(n, reply));
      });
    });
  } else if (kind == "info") {
    auto info = desk::read_info(frame, label);
    auto host = desk_host_role(app);
    if (info && host && host->registry.update_info(label, *info)) desk_publish_windows(app);
  } else if (kind == "push") {
    desk::PushFrame push = desk::read_push(frame);
    desk_companion_push(app, label, push.method, std::move(push.payload), push.device);
  } else if (kind == "respond") {
    if (auto respond = desk::read_respond(frame)) {
      desk_companion_respond(app, label, respond->device, respond->id, std::move(respond->result),
                             respond->error);
    }
  }
}

awaitable<void> serve_window(App& app, tcp::socket socket, std::string secret) {
  DeskState& desk = desk_state(app);
  auto host = desk_host_role(app);
  if (!host) co_return;
  std::string buffer;
  // Counted among the unproven until the hello is read; dropped (closed on its own strand, where
  // this runs) when newer ones push it out.
  auto waiting = std::make_shared<tcp::socket>(std::move(socket));
  std::uint64_t ticket = host->unproven.add(
      [weak = std::weak_ptr<tcp::socket>(waiting), executor = waiting->get_executor()] {
        asio::post(executor, [weak] {
          boost::system::error_code ignored;
          if (auto held = weak.lock()) held->close(ignored);
        });
      });
  // Until the hello holds, nothing is written and a line may not grow past the cap.
  auto line = co_await read_line_within(*waiting, buffer, desk::kPreHelloLineCap, desk.waits.hello);
  // Taken off the list before the socket moves into the link, so that newer connections can no
  // longer push this one out. If it was pushed out already, its ticket matches nothing and the
  // remove changes nothing.
  host->unproven.remove(ticket);
  if (!line) co_return;
  auto hello = desk::accept_hello(*line, secret, host->nonces);
  if (!hello) co_return;
  std::string label = hello->info.id;

  auto link = std::make_shared<DeskLink>(std::move(*waiting));
  // Queued before the registry knows the link, because join_host takes the first line it reads as
  // the welcome. Once the link is registered, desk_publish_windows may send on it from elsewhere,
  // and such a frame must not come first.
  link->send(desk::welcome_frame_text(desk_own_label(app), secret, hello->nonce));
  // Copied now because the next statement moves hello->info into the registry.
  std::optional<std::string> root = hello->info.root;
  host->registry.insert(label, std::move(hello->info), link);
  desk_announce_window_root(app, *host, label, root);

  // The buffer is the one used for the hello, since frames that followed it closely may already be
  // in it.
  while (auto next = co_await read_line(link->socket(), buffer, kNoCap)) {
    if (auto frame = desk::parse_frame(*next)) handle_host_frame(app, link, label, *frame);
  }

  // With the read loop over, no ret can arrive any more, so calls still waiting for this window
  // are failed here instead of staying open.
  link->pending().fail_all(desk::text::kWindowClosed);
  host->registry.remove_if_link(label, link.get());
  desk_publish_windows(app);
  link->finish();
}

awaitable<void> accept_loop(App& app, std::shared_ptr<DeskHost> host,
                            std::shared_ptr<tcp::acceptor> acceptor, std::string secret) {
  base::AcceptPacer pacer;
  for (;;) {
    // Waits for readiness only and then takes the connection with accept4, which sets
    // close-on-exec and non-blocking in one step and leaves the plain errno for the pacer.
    auto [ec] = co_await acceptor->async_wait(tcp::acceptor::wait_read, kAwait);
    if (ec) co_return;
    host->accept_wakeups.fetch_add(1);
    int fd = ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      int error = errno;
      base::AcceptRetry retry = pacer.failed(error);
      if (retry.fatal) {
        app_log("desk", LogLevel::error,
                "stopped taking other windows: " + base::os_error_text("accept", error));
        co_return;
      }
      if (retry.log) {
        app_log("desk", LogLevel::warn,
                "could not take another window's connection (" +
                    base::os_error_text("accept", error) + "); trying again");
      }
      // Some errors, such as running out of descriptors, leave the connection in the backlog. The
      // next wait would then complete at once, and without this pause the loop would spin.
      if (retry.wait.count() > 0) {
        asio::steady_timer pause(acceptor->get_executor(), retry.wait);
        (void)co_await pause.async_wait(kAwait);
      }
      continue;
    }
    pacer.accepted();
    tcp::socket socket = new_socket();
    boost::system::error_code assign_error;
    socket.assign(tcp::v4(), fd, assign_error);
    if (assign_error) {
      ::close(fd);
      continue;
    }
    // Fetched beforehand because the order in which arguments are evaluated is unspecified: the
    // move in the call below could empty the socket before its executor was read.
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_window(app, std::move(socket), secret), asio::detached);
  }
}

// Binds 127.0.0.1 on a port the system chooses; gives the acceptor or the failure text.
std::variant<std::shared_ptr<tcp::acceptor>, std::string> listen_on_loopback() {
  auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(shared_runtime()));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::string(std::strerror(errno));
  boost::system::error_code ec;
  acceptor->assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec.message();
  }
  acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor->listen(128, ec);
  // accept_loop calls accept4 on the bare descriptor, so it must be non-blocking. A connection
  // that vanished after the wait then gives an error instead of holding up a runtime thread.
  if (!ec) acceptor->non_blocking(true, ec);
  if (ec) return ec.message();
  return acceptor;
}

void become_host(App& app, base::UniqueFd lock) {
  DeskState& desk = desk_state(app);
  // The lock's descriptor moves into the host object, which ties the lock to the host role. The
  // role is set before listening, so this window acts as host for its own calls even if listening
  // fails below.
  auto host = std::make_shared<DeskHost>(std::move(lock));
  desk.set_host(host);

  auto listening = listen_on_loopback();
  if (auto* failure = std::get_if<std::string>(&listening)) {
    app_log("desk", LogLevel::error, "could not listen for other windows: " + *failure);
    return;
  }
  auto acceptor = std::get<std::shared_ptr<tcp::acceptor>>(listening);
  boost::system::error_code ec;
  std::uint16_t port = acceptor->local_endpoint(ec).port();
  if (ec) port = 0;
  std::string secret = desk::make_link_secret();
  // Recorded only once the acceptor is listening, so a window that reads the new file can connect
  // even before accept_loop has run. Until the file is written, other windows find the previous
  // host's file or none, fail in join_host and try again after the backoff.
  desk::HostFile file{port, secret, static_cast<std::uint32_t>(::getpid()), desk_own_label(app)};
  (void)base::create_private_dirs(desk_data_dir());
  if (auto failure = desk::write_host_file(desk_host_file_path(), file)) {
    app_log("desk", LogLevel::error, "could not record the host for other windows: " + *failure);
  }
  app_log("desk", LogLevel::info,
          "this window is the host (other windows join on 127.0.0.1:" + std::to_string(port) + ")");
  asio::co_spawn(acceptor->get_executor(), accept_loop(app, host, acceptor, std::move(secret)),
                 asio::detached);
  if (desk.peers.hook_start) desk.peers.hook_start(app);
  desk_publish_windows(app);
}

std::optional<base::UniqueFd> try_lock() {
  (void)base::create_private_dirs(desk_data_dir());
  base::FileLock lock = base::try_lock_file(desk_data_dir() / "desk.lock");
  // A lock held elsewhere and a failure to take it both give nothing, so callers treat them alike.
  // The caller must keep the returned descriptor, since closing it lets go of the lock.
  if (lock.outcome != base::FileLock::Outcome::kLocked) return std::nullopt;
  return std::move(lock.fd);
}

// ---- joined side ---------------------------------------------------------------------------

void handle_joined_frame(App& app, const std::shared_ptr<DeskLink>& link, const json& frame) {
  // Either end may call the other, so ret and call are handled as on the host side; n ties each
  // ret to its call, and answers may therefore come back in a different order.
  const std::string kind = frame["t"].get<std::string>();
  if (kind == "ret") {
    if (auto ret = desk::read_ret(frame)) link->pending().take(ret->first, ret->second);
  } else if (kind == "call") {
    desk::CallFrame call = desk::read_call(frame);
    run_on_runtime([&app, link, call = std::move(call)] {
      desk_window_call(app, call.op, call.args, [link, n = call.n](desk::Reply reply) {
        link->send(desk::ret_frame_text(n, reply));
      });
    });
  } else if (kind == "event") {
    auto event = desk::read_event(frame);
    if (!event) return;
    // This event only triggers a reload here and is not emitted under its own name, unlike the
    // other events.
    if (event->name == "desk:settings-changed") {
      desk_reload_settings(app);
    } else {
      emit_or_log(event->name, event->payload);
    }
  } else if (kind == "request") {
    // Only the kind tag is dropped. The rest is emitted under the same event name that
    // desk_route_request uses for the host's own page.
    json routed = frame;
    routed.erase("t");
    emit_or_log("companion:request", routed);
  }
}

// One join: gives nothing once a link was made and has ended, else the failure text.
awaitable<std::optional<std::string>> join_host(App& app) {
  DeskState& desk = desk_state(app);
  auto text = read_whole(desk_host_file_path());
  if (!text) co_return std::string(std::strerror(errno));
  auto file = desk::parse_host_file(*text);
  if (!file) co_return file.error();

  // On this task's strand: the reads below, the link's writes and its stop all run there.
  tcp::socket socket(co_await asio::this_coro::executor);
  // Opened here because async_connect would otherwise open the socket itself, without
  // close-on-exec.
  if (auto failure = open_cloexec(socket)) co_return failure;
  bool late = false;
  {
    asio::steady_timer timer(socket.get_executor());
    timer.expires_after(desk.waits.connect);
    timer.async_wait([&socket, &late](boost::system::error_code ec) {
      if (ec) return;
      late = true;
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    auto [ec] = co_await socket.async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), file->port), kAwait);
    timer.cancel();
    // Tested before ec, because closing the socket on the deadline also aborts the connect, and
    // that error's text would hide the timeout.
    if (late) co_return std::string("timed out");
    if (ec) co_return ec.message();
  }

  std::string nonce = desk::make_hello_nonce();
  std::string hello = desk::hello_frame_text(file->secret, nonce, desk.entry()) + "\n";
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(hello), kAwait); ec) {
    co_return ec.message();
  }
  std::string buffer;
  auto welcome =
      co_await read_line_within(socket, buffer, desk::kPreHelloLineCap, desk.waits.hello, &late);
  if (!welcome) co_return std::string(late ? desk::text::kHostSilent : desk::text::kHostEnded);
  // Nothing the peer sends is acted on unless it proved that it knows the secret.
  if (auto refused = desk::check_welcome(*welcome, file->secret, nonce)) co_return refused;

  auto link = std::make_shared<DeskLink>(std::move(socket));
  desk.set_joined(link);
  app_log("desk", LogLevel::info, "joined the host Scrivlet window");
  while (auto line = co_await read_line(link->socket(), buffer, kNoCap)) {
    if (auto frame = desk::parse_frame(*line)) handle_joined_frame(app, link, *frame);
  }
  // Stopping comes first so that further sends return false. With the two steps swapped, a call
  // sent in between would miss fail_all and wait for an answer that nobody reads.
  link->stop();
  link->pending().fail_all(desk::text::kHostClosed);
  desk.set_no_role();
  co_return std::nullopt;
}

awaitable<void> desk_run(App& app) {
  DeskState& desk = desk_state(app);
  auto backoff = desk.waits.backoff_first;
  for (;;) {
    // The lock is tried at the start of each round. When a host ends, the windows that had joined
    // it all come back here; one of them gets the lock and the rest go on to join that one.
    if (auto lock = try_lock()) {
      become_host(app, std::move(*lock));
      bool enabled = desk.peers.companion_enabled && desk.peers.companion_enabled(app);
      if (enabled && desk.peers.companion_start) {
        if (auto failure = desk.peers.companion_start(app)) {
          app_log("companion", LogLevel::warn,
                  "the mobile companion did not start in this window: " + *failure);
        }
      }
      app_log("desk", LogLevel::info, desk::text::kTookOver);
      co_return;
    }
    auto failure = co_await join_host(app);
    // No failure text means that a link existed and has ended, so the lock is tried again at once
    // and the backoff starts over.
    if (!failure) {
      backoff = desk.waits.backoff_first;
      continue;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(backoff);
    co_await timer.async_wait(kAwait);
    // Doubles up to the limit: with a first wait of 100 ms and a limit of 1000 ms, the waits would
    // be 100, 200, 400, 800, 1000 and 1000 ms.
    backoff = std::min(backoff * 2, desk.waits.backoff_max);
  }
}

}  // namespace

std::filesystem::path desk_data_dir() { return base::app_data_dir(kAppIdentifier); }
std::filesystem::path desk_host_file_path() { return desk_data_dir() / "desk-host.json"; }
std::filesystem::path desk_reopen_file_path() { return desk_data_dir() / "desk-reopen.json"; }

// Makes one attempt without waiting for the lock. False means that this window did not get it and
// has no role from this call; desk_run is what keeps trying and joins another host.
bool desk_become_host_at_start(App& app) {
  auto lock = try_lock();
  if (!lock) return false;
  become_host(app, std::move(*lock));
  return true;
}

// The detached task keeps a reference to app, so app must outlive it. The strand made here also
// becomes the executor of join_host's socket and timers.
void desk_start_run(App& app) {
  asio::co_spawn(asio::make_strand(shared_runtime()), desk_run(app), asio::detached);
}

std::vector<std::string> desk_take_reopen_folders() {
  auto text = read_whole(desk_reopen_file_path());
  if (!text) return {};
  std::error_code ignored;
  // Removed before parsing, so the list is handed out once, even when its text turns out to be
  // unusable.
  std::filesystem::remove(desk_reopen_file_path(), ignored);
  return desk::parse_reopen_file(*text);
}

}  // namespace qor::shell
