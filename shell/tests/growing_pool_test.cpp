/*
 * Checks how the pool starts threads, keeps to its limit and shuts down. Each test posts work that
 * blocks, mostly in a Gate, so the number of pieces running at once is known when the threads are
 * counted. Opening the gate lets the held work finish, and a pool can then be destroyed without
 * waiting for ever.
 */
#include "core/growing_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace qor::shell {
namespace {

// Holds work on the pool until opened, and counts how much of it runs at once.
struct Gate {
  std::mutex mutex;
  // Shared by waiters with different conditions, hence notify_all: a single wake-up could go to
  // one whose condition is still false.
  std::condition_variable changed;
  bool open = false;
  int inside = 0;
  int most_inside = 0;
  int done = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++inside;
    most_inside = std::max(most_inside, inside);
    changed.notify_all();
    // Waiting gives the mutex up, so further work can enter and be counted.
    changed.wait(lock, [&] { return open; });
    --inside;
    ++done;
    changed.notify_all();
  }
  void wait_inside(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside == count; });
  }
  void wait_done(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done == count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(GrowingPool, StartsNoThreadUntilWorkComesAndThenOneForEachPieceInHand) {
  Gate gate;
  GrowingPool pool(8, "test-pool");
  EXPECT_EQ(pool.started_threads(), 0u);
  boost::asio::any_io_executor executor = pool.get_executor();
  for (int i = 0; i < 3; ++i) boost::asio::post(executor, [&gate] { gate.pass(); });
  gate.wait_inside(3);
  EXPECT_EQ(pool.started_threads(), 3u);
  gate.release();
  gate.wait_done(3);
}

TEST(GrowingPool, RunsWorkQueuedAtOnceBeforeAnyThreadAndNeverPassesItsLimit) {
  Gate gate;
  {
    // The inner scope destroys the pool before `most_inside` is read without the lock.
    GrowingPool pool(3, "test-pool");
    for (int i = 0; i < 10; ++i) boost::asio::post(pool.get_executor(), [&gate] { gate.pass(); });
    gate.wait_inside(3);
    EXPECT_EQ(pool.started_threads(), 3u);
    gate.release();
    gate.wait_done(10);
    EXPECT_EQ(pool.started_threads(), 3u);
  }
  EXPECT_EQ(gate.most_inside, 3);
}

TEST(GrowingPool, WorkPostedFromThePoolItselfRunsOnAnotherThreadWhenOneIsBusy) {
  GrowingPool pool(2, "test-pool");
  std::promise<void> inner_ran;
  std::promise<void> outer_may_end;
  boost::asio::post(pool.get_executor(), [&] {
    boost::asio::post(pool.get_executor(), [&] { inner_ran.set_value(); });
    // The first thread is held here, so only a second thread can run the inner work.
    outer_may_end.get_future().wait();
  });
  inner_ran.get_future().wait();
  outer_may_end.set_value();
  EXPECT_EQ(pool.started_threads(), 2u);
}

TEST(GrowingPool, ShutsDownWithNoThreadStartedAndWithWorkRunningAndQueued) {
  { GrowingPool unused(4, "test-pool"); }

  Gate gate;
  auto queued_state = std::make_shared<int>(0);
  std::weak_ptr<int> queued_alive = queued_state;
  // The optional lets another thread destroy the pool while work is in hand. With a limit of one,
  // the gated piece holds the only thread and the second piece has to queue.
  std::optional<GrowingPool> pool(std::in_place, 1, "test-pool");
  boost::asio::post(pool->get_executor(), [&gate] { gate.pass(); });
  boost::asio::post(pool->get_executor(), [state = std::move(queued_state)] { ++*state; });
  gate.wait_inside(1);
  std::thread destroyer([&] { pool.reset(); });
  gate.release();
  destroyer.join();
  // Read after the join: destroying the pool waited for the running piece to finish.
  EXPECT_EQ(gate.done, 1);
  // Run or dropped, the queued work's captures are gone with the pool.
  EXPECT_TRUE(queued_alive.expired());
}

}  // namespace
}  // namespace qor::shell
