// The relay task on its own thread: dial loop, session loop and back-off (see relay.h).

#include <pthread.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "qor/base/async_queue.h"
#include "qor/companion/relay.h"
#include "qor/companion/relay_url.h"

namespace qor::companion {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// What the task waits for, all through one queue so that nothing taken from it is ever lost:
// the commands, and its own ticks, back-off ends and the end of a session's reader.
struct Tick {
  std::uint64_t session;
};
struct ReaderEnded {
  std::uint64_t session;
};
struct WaitOver {
  std::uint64_t wait;
};
using Item = std::variant<RelayCommand, Tick, ReaderEnded, WaitOver>;

}  // namespace

struct RelayQueue {
  explicit RelayQueue(std::shared_ptr<asio::io_context> runtime)
      : io(std::move(runtime)),
        items(io->get_executor(), /*drain_on_close=*/false),
        stop_signal(*io, asio::steady_timer::time_point::max()) {}
  // The runtime lives as long as any sender may still close the queue.
  std::shared_ptr<asio::io_context> io;
  base::AsyncQueue<Item> items;
  // A dial does not read the queue, so a stop (or the close) also reaches the runtime's thread
  // this way: `stopping` is set and the signal, which never expires by itself, is cancelled. Both
  // are touched on that thread only.
  bool stopping = false;
  asio::steady_timer stop_signal;
};

namespace {

void signal_stop(const std::shared_ptr<RelayQueue>& queue) {
  // A weak hold: a post that runs no more (the runtime has ended) must not keep the queue, and
  // with it the runtime, alive.
  asio::post(*queue->io, [weak = std::weak_ptr<RelayQueue>(queue)] {
    if (auto q = weak.lock()) {
      q->stopping = true;
      q->stop_signal.cancel();
    }
  });
}

}  // namespace

struct RelaySender::End {
  std::shared_ptr<RelayQueue> queue;
  ~End() {
    if (!queue) return;
    queue->items.close();
    signal_stop(queue);
  }
};

RelaySender::RelaySender(std::shared_ptr<RelayQueue> queue) : end_(std::make_shared<End>()) {
  // Set in place: a temporary End would close the queue as it goes.
  end_->queue = std::move(queue);
}

bool RelaySender::send(RelayCommand command) const {
  if (!end_) return false;
  bool stop = std::holds_alternative<StopCommand>(command);
  if (!end_->queue->items.push(Item(std::move(command)))) return false;
  if (stop) signal_stop(end_->queue);
  return true;
}

namespace {

class ThreadFinish final : public RelayFinish {
 public:
  void wait() override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
  }
  bool done() override {
    std::lock_guard lock(mutex_);
    return done_;
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

std::string whole_seconds(std::chrono::milliseconds ms) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ms).count());
}

bool is_closed_by_peer(const beast::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == beast::http::error::end_of_stream || ec == ssl::error::stream_truncated ||
         ec == asio::error::connection_reset;
}

// The end of one attempt or session.
struct Ended {
  std::string reason;
  bool stopped = false;
  bool connected = false;  // a session ran (the back-off starts again)
};

class RelayTask {
 public:
  RelayTask(RelayConfig config, std::shared_ptr<RelayShared> shared, RelayEventSink sink,
            std::shared_ptr<RelayQueue> queue)
      : config_(std::move(config)),
        shared_(std::move(shared)),
        sink_(std::move(sink)),
        queue_(std::move(queue)) {}

  awaitable<void> run() {
    auto backoff = config_.timings.first_backoff;
    std::string address = desk_address(config_.relay);
    for (;;) {
      Ended ended = co_await attempt(address);
      if (ended.connected) backoff = config_.timings.first_backoff;
      if (ended.stopped) {
        report(Disconnected{"turned off"});
        co_return;
      }
      set_last_error(*shared_, ended.reason);
      report(Disconnected{ended.reason});
      if (!co_await wait_backoff(backoff)) co_return;
      backoff = std::min(backoff * 2, config_.timings.backoff_ceiling);
    }
  }

 private:
  void report(const RelayEvent& event) {
    if (sink_) sink_(event);
  }

  // Waits out the back-off; false when the task is to end (Stop, or the queue closed). Any other
  // command ends the wait at once and is dropped.
  awaitable<bool> wait_backoff(std::chrono::milliseconds backoff) {
    auto executor = co_await asio::this_coro::executor;
    std::uint64_t wait = ++waits_;
    auto timer = std::make_shared<asio::steady_timer>(executor, backoff);
    asio::co_spawn(
        executor,
        [timer, queue = queue_, wait]() -> awaitable<void> {
          auto [ec] = co_await timer->async_wait(kTuple);
          if (!ec) queue->items.push(Item(WaitOver{wait}));
        },
        asio::detached);
    for (;;) {
      auto item = co_await queue_->items.next();
      if (item && std::holds_alternative<WaitOver>(*item)) {
        if (std::get<WaitOver>(*item).wait == wait) co_return true;
        continue;
      }
      if (item && !std::holds_alternative<RelayCommand>(*item)) continue;  // from ended sessions
      // The timer is let go at once, so an ending task does not keep the runtime waiting.
      timer->cancel();
      co_return item && !std::holds_alternative<StopCommand>(std::get<RelayCommand>(*item));
    }
  }

  awaitable<Ended> attempt(const std::string& address) {
    std::string error;
    auto url = parse_relay_url(address, &error);
    if (!url) co_return Ended{"could not reach the relay: " + error};
    // The greeting carries the relay token: in clear only to this computer.
    if (!url->tls && !is_loopback_host(url->host)) {
      co_return Ended{"could not reach the relay: plain ws is allowed only to this computer"};
    }
    auto executor = co_await asio::this_coro::executor;
    if (url->tls) {
      ssl::context tls(ssl::context::tls_client);
      tls.set_default_verify_paths();
      if (!config_.extra_ca_pem.empty()) {
        beast::error_code ignored;
        tls.add_certificate_authority(asio::buffer(config_.extra_ca_pem), ignored);
      }
      tls.set_verify_mode(ssl::verify_peer);
      websocket::stream<ssl::stream<beast::tcp_stream>> ws(executor, tls);
      co_return co_await dial_and_run(ws, *url);
    }
    websocket::stream<beast::tcp_stream> ws(executor);
    co_return co_await dial_and_run(ws, *url);
  }

  // Ends once a stop has been signalled (see RelayQueue), or when cancelled.
  awaitable<void> stop_signalled() {
    if (!queue_->stopping) co_await queue_->stop_signal.async_wait(kTuple);
  }

  template <class Ws>
  awaitable<beast::error_code> dial(Ws& ws, const RelayUrl& url) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [rec, results] = co_await resolver.async_resolve(url.host, url.port, kTuple);
    if (rec) co_return rec;
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) {
      // Plain connections go only to this computer, whatever the name resolves to.
      if (url.tls || entry.endpoint().address().is_loopback())
        endpoints.push_back(entry.endpoint());
    }
    if (endpoints.empty()) co_return asio::error::host_not_found;
    auto [cec, endpoint] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, kTuple);
    if (cec) co_return cec;
    if constexpr (!std::is_same_v<typename Ws::next_layer_type, beast::tcp_stream>) {
      SSL* native = ws.next_layer().native_handle();
      // SNI and the name check against the certificate.
      beast::error_code address_ec;
      auto literal = asio::ip::make_address(url.host, address_ec);
      if (address_ec) {
        SSL_set_tlsext_host_name(native, url.host.c_str());
        SSL_set1_host(native, url.host.c_str());
      } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), literal.to_string().c_str());
      }
      auto [hec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, kTuple);
      if (hec) co_return hec;
    }
    // Only the headers the opening handshake requires.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    auto [wec] = co_await ws.async_handshake(url.host_header, url.target, kTuple);
    co_return wec;
  }

  template <class Ws>
  awaitable<Ended> dial_and_run(Ws& ws, const RelayUrl& url) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer deadline(executor, config_.timings.dial_timeout);
    auto outcome = co_await (dial(ws, url) || deadline.async_wait(kTuple) || stop_signalled());
    if (outcome.index() == 2) co_return Ended{"", /*stopped=*/true};
    if (outcome.index() == 1) {
      co_return Ended{"the relay did not answer within " +
                      whole_seconds(config_.timings.dial_timeout) + "s"};
    }
    if (auto ec = std::get<0>(outcome))
      co_return Ended{"could not reach the relay: " + ec.message()};
    if (auto failure = begin_connection(*shared_)) co_return Ended{*failure};
    report(Connected{});
    Ended ended = co_await session(ws);
    ended.connected = true;
    end_connection(*shared_, std::nullopt);
    co_return ended;
  }

  template <class Ws>
  awaitable<Ended> session(Ws& ws) {
    auto executor = co_await asio::this_coro::executor;
    std::uint64_t session = ++sessions_;
    ws.text(true);
    Ended ended;
    auto hello = wire_encode(DeskHello{config_.install, config_.token});
    if (auto [ec, n] = co_await ws.async_write(asio::buffer(hello), kTuple); ec) {
      ended.reason = "the relay refused our hello: " + ec.message();
      co_return ended;
    }
    auto last_heard = std::make_shared<Clock::time_point>(Clock::now());
    // Pongs and pings count as heard too; the stream answers pings itself.
    ws.control_callback(
        [last_heard](websocket::frame_type, beast::string_view) { *last_heard = Clock::now(); });

    // The reader: every text goes to the session; its end is queued for the loop below.
    auto reader_end = std::make_shared<std::optional<std::string>>();
    asio::steady_timer reader_done(executor, Clock::time_point::max());
    bool reader_running = true;
    asio::co_spawn(
        executor,
        [&, last_heard, reader_end]() -> awaitable<void> {
          beast::flat_buffer buffer;
          for (;;) {
            auto [ec, n] = co_await ws.async_read(buffer, kTuple);
            *last_heard = Clock::now();
            if (ec) {
              *reader_end = is_closed_by_peer(ec) ? "the relay closed the connection"
                                                  : "connection error: " + ec.message();
              break;
            }
            if (ws.got_text()) {
              // Read where it lies: a frame can be hundreds of KiB.
              auto text = buffer.data();
              on_relay_text(std::string_view(static_cast<const char*>(text.data()), text.size()),
                            *shared_, sink_);
            }
            buffer.consume(buffer.size());
          }
        },
        [&, session](std::exception_ptr) {
          reader_running = false;
          reader_done.cancel();
          queue_->items.push(Item(ReaderEnded{session}));
        });

    // The keep-alive ticker; a late tick moves the following ones. Cancelling its timer does not
    // stop it alone: a wait that has already run out is not cancelled, and the ticker would go on
    // with the session gone, keeping the runtime from ever running out of work. So it also ends
    // on `ticking`, which the session clears as it ends.
    auto ticker = std::make_shared<asio::steady_timer>(executor);
    auto ticking = std::make_shared<bool>(true);
    auto period = config_.timings.keepalive;
    asio::co_spawn(
        executor,
        [ticker, ticking, period, queue = queue_, session]() -> awaitable<void> {
          for (;;) {
            ticker->expires_after(period);
            auto [ec] = co_await ticker->async_wait(kTuple);
            if (ec || !*ticking || !queue->items.push(Item(Tick{session}))) co_return;
          }
        },
        asio::detached);

    // The texts of every command this connection sends, their storage kept from one to the next.
    FrameTexts frames;
    for (;;) {
      auto item = co_await queue_->items.next();
      if (!item) {
        ended.stopped = true;
        break;
      }
      if (auto* end = std::get_if<ReaderEnded>(&*item)) {
        if (end->session != session) continue;
        ended.reason = reader_end->value_or("the relay closed the connection");
        break;
      }
      if (auto* tick = std::get_if<Tick>(&*item)) {
        if (tick->session != session) continue;
        auto quiet =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *last_heard);
        if (quiet >= config_.timings.idle_limit) {
          ended.reason = "nothing from the relay for " + whole_seconds(quiet) + "s; reconnecting";
          break;
        }
        if (auto [ec] = co_await ws.async_ping({}, kTuple); ec) {
          ended.reason = "send failed: " + ec.message();
          break;
        }
        continue;
      }
      if (std::holds_alternative<WaitOver>(*item)) continue;
      const auto& command = std::get<RelayCommand>(*item);
      if (std::holds_alternative<StopCommand>(command)) {
        ended.stopped = true;
        break;
      }
      bool failed = false;
      send_frames(command, *shared_, frames);
      for (const auto& text : frames.texts()) {
        if (auto [ec, n] = co_await ws.async_write(asio::buffer(text), kTuple); ec) {
          ended.reason = "send failed: " + ec.message();
          failed = true;
          break;
        }
      }
      if (failed) break;
    }

    // Dropped without a closing handshake; the reader ends with the socket.
    *ticking = false;
    ticker->cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
    while (reader_running) co_await reader_done.async_wait(kTuple);
    co_return ended;
  }

  RelayConfig config_;
  std::shared_ptr<RelayShared> shared_;
  RelayEventSink sink_;
  std::shared_ptr<RelayQueue> queue_;
  std::uint64_t sessions_ = 0;
  std::uint64_t waits_ = 0;
};

}  // namespace

base::Outcome<RelayThread> start_relay_thread(RelayConfig config,
                                              std::shared_ptr<RelayShared> shared,
                                              RelayEventSink sink, base::UniqueFd lock) {
  using Result = base::Outcome<RelayThread>;
  std::shared_ptr<asio::io_context> io;
  try {
    io = std::make_shared<asio::io_context>(1);
  } catch (const std::exception& e) {
    return Result::failure(std::string("could not start the companion runtime: ") + e.what());
  }
  auto queue = std::make_shared<RelayQueue>(io);
  auto finish = std::make_shared<ThreadFinish>();
  auto task =
      std::make_shared<RelayTask>(std::move(config), std::move(shared), std::move(sink), queue);
  auto held = std::make_shared<base::UniqueFd>(std::move(lock));
  try {
    std::thread thread([task, finish, held, queue] {
      asio::co_spawn(*queue->io, task->run(), asio::detached);
      queue->io->run();
      // The lock is let go before anyone waiting on the end is told.
      held->reset();
      finish->finish();
    });
    pthread_setname_np(thread.native_handle(), "qor-companion");
    thread.detach();
  } catch (const std::system_error& e) {
    return Result::failure(std::string("the OS refused a thread for the companion: ") + e.what());
  }
  return Result::success(RelayThread{RelaySender(queue), finish});
}

}  // namespace qor::companion
