// The accept loop: one task per server on the shared runtime, one connection task per accepted
// client, so a client that waits (for its consent, say) holds up nobody else.

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "qor/base/accept_pacer.h"
#include "qor/base/os_error.h"
#include "qor/hook/server.h"

namespace qor::hook {

namespace asio = boost::asio;
using asio::local::stream_protocol;

namespace {

class Listener : public HookListener, public std::enable_shared_from_this<Listener> {
 public:
  Listener(const asio::any_io_executor& executor, const asio::any_io_executor& blocking,
           std::shared_ptr<HookShared> shared, base::UniqueFd folder, std::string name,
           BoundSocket bound, std::function<void(std::optional<std::string>)> on_end)
      : strand_(asio::make_strand(executor)),
        executor_(executor),
        blocking_(blocking),
        acceptor_(strand_),
        shared_(std::move(shared)),
        folder_(std::move(folder)),
        name_(std::move(name)),
        bound_(std::move(bound)),
        on_end_(std::move(on_end)) {}

  void run() {
    boost::system::error_code ec;
    acceptor_.assign(stream_protocol(), bound_.listener.release(), ec);
    if (ec) failure_ = ec.message();
    // The completion handler keeps the listener alive while the loop runs, and lets it go with
    // the loop's frame if the context ends before the loop ever starts.
    asio::co_spawn(strand_, loop(this), [self = shared_from_this()](const std::exception_ptr&) {});
  }

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    remove_socket();
    // Runs after the loop has suspended in its accept (both are on the strand), or finds the loop
    // gone; either way the loop sees the permit.
    asio::post(strand_, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
    });
  }

 private:
  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  void remove_socket() {
    std::lock_guard lock(mutex_);
    if (folder_) remove_hook_socket(folder_.get(), name_, bound_);
  }

  // One plain pointer, since g++ 12 mishandles class-type parameters of coroutines; the spawn's
  // completion handler holds the listener.
  static asio::awaitable<void> loop(Listener* self) {
    std::optional<std::string> failure = self->failure_;
    while (!failure && !self->stopped()) {
      auto [ec] = co_await self->acceptor_.async_wait(stream_protocol::acceptor::wait_read,
                                                      asio::as_tuple(asio::use_awaitable));
      if (self->stopped()) break;
      if (ec) {
        failure = ec.message();
        break;
      }
      // accept4 so the connection is close-on-exec from its first moment.
      base::UniqueFd socket(::accept4(self->acceptor_.native_handle(), nullptr, nullptr,
                                      SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!socket) {
        int error = errno;
        base::AcceptRetry retry = self->pacer_.failed(error);
        if (retry.fatal) {
          failure = base::os_error_text("accept", error);
          break;
        }
        if (retry.log) {
          self->shared_->log("warn", "could not take a hook connection (" +
                                         base::os_error_text("accept", error) + "); trying again");
        }
        if (retry.wait.count() > 0) {
          asio::steady_timer pause(self->strand_, retry.wait);
          (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        continue;
      }
      self->pacer_.accepted();
      const Limits& limits = self->shared_->limits();
      if (self->shared_->live.load() >= limits.max_connections) {
        self->shared_->log("warn",
                           "refused a hook connection: " + std::to_string(limits.max_connections) +
                               " connections are open already");
        continue;  // closed unserved, nothing written
      }
      start_hook_connection(self->executor_, self->blocking_, self->shared_, std::move(socket));
    }
    self->remove_socket();
    if (self->on_end_) self->on_end_(self->stopped() ? std::nullopt : failure);
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::any_io_executor executor_;
  asio::any_io_executor blocking_;
  stream_protocol::acceptor acceptor_;
  std::shared_ptr<HookShared> shared_;
  std::mutex mutex_;
  bool stopped_ = false;
  base::UniqueFd folder_;
  std::string name_;
  BoundSocket bound_;
  std::function<void(std::optional<std::string>)> on_end_;
  std::optional<std::string> failure_;  // the acceptor could not take the socket
  base::AcceptPacer pacer_;             // touched by the loop only
};

}  // namespace

std::shared_ptr<HookListener> HookListener::start(
    const asio::any_io_executor& executor, const asio::any_io_executor& blocking,
    std::shared_ptr<HookShared> shared, base::UniqueFd folder, std::string name, BoundSocket bound,
    std::function<void(std::optional<std::string>)> on_end) {
  auto listener =
      std::make_shared<Listener>(executor, blocking, std::move(shared), std::move(folder),
                                 std::move(name), std::move(bound), std::move(on_end));
  listener->run();
  return listener;
}

}  // namespace qor::hook
