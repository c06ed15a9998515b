#pragma once

// An unbounded first-in first-out queue between threads and one coroutine that takes from it:
// putting never waits; the taker waits on a one-slot wake channel while the queue is empty.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace qor::base {

template <class T>
class AsyncQueue {
 public:
  // `drain_on_close`: whether what is queued is still taken after close() (a dispatcher handles
  // its last requests; a writer whose peer is going away stops at once).
  AsyncQueue(const boost::asio::any_io_executor& executor, bool drain_on_close)
      : wake_(executor, 1), drain_on_close_(drain_on_close) {}

  // Puts `item` at the back, moving from it only when it is taken: false (and `item` untouched)
  // once the queue is closed.
  bool push(T& item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    wake_.try_send(boost::system::error_code{});
    return true;
  }
  bool push(T&& item) { return push(item); }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      if (!drain_on_close_) items_.clear();
    }
    wake_.try_send(boost::system::error_code{});
  }
  // Closes and drops what is queued: the taker has gone for good, or is the caller (nobody to
  // wake, and its runtime may be going down with it).
  void end() {
    std::deque<T> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(items_);
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // The next item, or nothing once the queue is closed (and, draining, empty).
  boost::asio::awaitable<std::optional<T>> next() {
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
      auto [error] =
          co_await wake_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (error && error != boost::asio::experimental::error::channel_closed)
        co_return std::nullopt;
    }
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
  bool drain_on_close_;
};

}  // namespace qor::base
