/*
 * Decides when a pool thread starts, from counts of queued and running work kept under one mutex,
 * and joins the threads at destruction.
 */
#include "core/growing_pool.h"

#include <pthread.h>

namespace qor::shell {

GrowingPool::GrowingPool(std::size_t limit, std::string thread_name)
    : limit_(limit), thread_name_(std::move(thread_name)) {}

GrowingPool::~GrowingPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Joined outside the lock, because a finishing task needs the mutex in note_finished and would
    // deadlock.
    threads.swap(threads_);
  }
  queue_.stop();
  for (auto& thread : threads) thread.join();
}

std::size_t GrowingPool::started_threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void GrowingPool::note_queued() {
  std::lock_guard lock(mutex_);
  ++queued_;
  // With 2 threads, 1 running and 1 queued task start nothing (2 <= 2); another queued task makes
  // 3 and adds a thread, if the limit allows.
  if (stopping_ || threads_.size() >= limit_ || queued_ + running_ <= threads_.size()) return;
  threads_.emplace_back([this] {
    pthread_setname_np(pthread_self(), thread_name_.c_str());
    queue_.attach();
  });
}

void GrowingPool::note_started() {
  std::lock_guard lock(mutex_);
  --queued_;
  ++running_;
}

void GrowingPool::note_finished() {
  std::lock_guard lock(mutex_);
  --running_;
}

}  // namespace qor::shell
