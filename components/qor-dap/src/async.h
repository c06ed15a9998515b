#pragma once

// Asio names of the bridge's tasks and the unbounded queue they hand work over with.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace qor::dap {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <class T>
using Task = asio::awaitable<T>;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// A first-in first-out queue with any number of senders and one receiving task. A send never
// waits. close() lets the receiver take what is queued and then end; end() refuses later sends
// and drops what is queued.
template <class T>
class UnboundedQueue {
 public:
  explicit UnboundedQueue(const Executor& executor) : wake_(executor, 1) {}

  bool push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    wake_.try_send(boost::system::error_code{});
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.try_send(boost::system::error_code{});
  }
  void end() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(items_);
    }
    wake_.try_send(boost::system::error_code{});
  }
  // The next item, or nothing once the queue is closed and empty.
  Task<std::optional<T>> next() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
          T item = std::move(items_.front());
          items_.pop_front();
          co_return std::optional<T>(std::move(item));
        }
        if (closed_) co_return std::nullopt;
      }
      co_await wake_.async_receive(asio::as_tuple(asio::use_awaitable));
    }
  }

 private:
  std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  Signal wake_;
};

}  // namespace qor::dap
