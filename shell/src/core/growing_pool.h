#pragma once

// A thread pool that starts its threads as work asks for them, up to a limit, so a window that
// sits idle holds only the threads its busiest moment needed. Threads, once started, stay until
// the pool is destroyed. The queue is an Asio thread_pool that owns no threads of its own; ours
// attach to it.

#include <boost/asio/execution.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace qor::shell {

class GrowingPool {
 public:
  class Executor;

  // `thread_name` names every thread (at most 15 characters).
  GrowingPool(std::size_t limit, std::string thread_name);
  // Work already running finishes; work that has not started is dropped.
  ~GrowingPool();
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  Executor get_executor() noexcept;
  std::size_t started_threads() const;

 private:
  // Counts the work in and out; a thread starts when the work in hand outnumbers the threads.
  void note_queued();
  void note_started();
  void note_finished();

  const std::size_t limit_;
  const std::string thread_name_;
  mutable std::mutex mutex_;
  std::size_t queued_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  boost::asio::thread_pool queue_{0};
};

// Always queues, even from a pool thread, as asio::post would.
class GrowingPool::Executor {
 public:
  explicit Executor(GrowingPool& pool) noexcept : pool_(&pool) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return pool_->queue_;
  }
  static constexpr boost::asio::execution::blocking_t query(
      boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }

  template <typename Function>
  void execute(Function&& work) const {
    pool_->note_queued();
    auto queue =
        boost::asio::require(pool_->queue_.get_executor(), boost::asio::execution::blocking.never);
    queue.execute(
        [pool = pool_, work = std::decay_t<Function>(std::forward<Function>(work))]() mutable {
          pool->note_started();
          struct Finished {
            GrowingPool* pool;
            ~Finished() { pool->note_finished(); }
          } finished{pool};
          std::move(work)();
        });
  }

  friend bool operator==(const Executor& a, const Executor& b) noexcept {
    return a.pool_ == b.pool_;
  }
  friend bool operator!=(const Executor& a, const Executor& b) noexcept {
    return a.pool_ != b.pool_;
  }

 private:
  GrowingPool* pool_;
};

inline GrowingPool::Executor GrowingPool::get_executor() noexcept { return Executor(*this); }

}  // namespace qor::shell
