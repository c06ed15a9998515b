/*
 * Drives CloseProtocol through its hooks, with no window, no real timer and no real exit. A close
 * request emits an event and schedules a timer, and an acknowledgement makes that timer harmless.
 * A second request with no acknowledgement in between, or a timer that fires unanswered, moves the
 * protocol to closing and exits with code 0. begin_closing reaches the same phase without calling
 * exit. Closing also starts the exit steps, and finish_exit_steps holds its caller until they are
 * done or their limit has passed.
 */
#include "core/close_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_log.h"

namespace qor::shell {
namespace {

using Phase = CloseProtocol::Phase;

// Drives the protocol with hand-fired timers and records what it did to the world.
struct Harness {
  CloseProtocol close;
  std::vector<std::function<void()>> timers;
  int events = 0;
  int watchdogs = 0;
  std::vector<int> exits;
  std::vector<std::string> logs;
  // The sink that was in place before this harness. Two harnesses alive at once have to be
  // destroyed in reverse order, as locals of one test are, or the wrong sink is put back.
  LogSink previous;

  // The hooks and the log sink capture this, so a Harness must stay where it was built and not be
  // copied or moved.
  Harness() {
    close.hooks.emit_close_requested = [this] { ++events; };
    // Timers are kept in the order of the requests that made them, so index 0 belongs to the first
    // request. None fires until a test calls it.
    close.hooks.schedule = [this](std::chrono::milliseconds delay, std::function<void()> task) {
      EXPECT_EQ(delay, std::chrono::milliseconds(4000));
      timers.push_back(std::move(task));
    };
    close.hooks.spawn_exit_watchdog = [this] { ++watchdogs; };
    close.hooks.exit = [this](int code) { exits.push_back(code); };
    previous = set_log_sink(
        [this](long long, std::string_view category, LogLevel level, std::string_view message) {
          logs.push_back(std::string(category) + "/" + std::string(log_level_name(level)) + ": " +
                         std::string(message));
        });
  }
  ~Harness() { set_log_sink(previous); }
};

TEST(CloseProtocol, FollowsTheHandshake) {
  // Steps: r = close request, a = acknowledge, tN = the N-th timer fires, f = window_force_close.
  struct Case {
    const char* steps;
    Phase phase;
    int events;
    std::vector<int> exits;
    std::vector<std::string> logs;
  };
  const std::string twice =
      "app/warn: closing without the window: closed twice with no answer from the window";
  const std::string late =
      "app/warn: closing without the window: the window did not answer a close request";
  // A timer counts only for the request that scheduled it. In "rart0r" the second r schedules
  // timer 1, so firing timer 0 does nothing. The third r then finds the second request unanswered
  // and closes with the "twice" sentence, and events stays at 2 because that last request emits
  // none. In "rart1" the timer belongs to the open request, so it closes with the "late" sentence.
  const Case cases[] = {
      {"", Phase::open, 0, {}, {}},
      {"r", Phase::asked, 1, {}, {}},
      {"ra", Phase::acknowledged, 1, {}, {}},
      {"rat0", Phase::acknowledged, 1, {}, {}},
      {"rar", Phase::asked, 2, {}, {}},
      {"rr", Phase::closing, 1, {0}, {twice}},
      {"rt0", Phase::closing, 1, {0}, {late}},
      {"rat0r", Phase::asked, 2, {}, {}},
      {"rart0r", Phase::closing, 2, {0}, {twice}},
      {"rarat0t1", Phase::acknowledged, 2, {}, {}},
      {"rarat1", Phase::acknowledged, 2, {}, {}},
      {"rart1", Phase::closing, 2, {0}, {late}},
      {"f", Phase::closing, 0, {}, {}},
      {"raf", Phase::closing, 1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Harness h;
    for (const char* s = c.steps; *s != '\0'; ++s) {
      switch (*s) {
        case 'r':
          h.close.on_close_request();
          break;
        case 'a':
          h.close.acknowledge();
          break;
        case 'f':
          h.close.begin_closing();
          break;
        case 't': {
          // The increment steps over the t to its digit, so a step string can name timers 0 to 9
          // only. The check below stops a case that names a timer not yet scheduled.
          std::size_t n = static_cast<std::size_t>(*++s - '0');
          ASSERT_LT(n, h.timers.size());
          h.timers[n]();
          break;
        }
      }
    }
    EXPECT_EQ(h.close.phase(), c.phase);
    EXPECT_EQ(h.events, c.events);
    EXPECT_EQ(h.exits, c.exits);
    EXPECT_EQ(h.logs, c.logs);
    // The watchdog starts once on entering closing, whichever way led there, and not before.
    EXPECT_EQ(h.watchdogs, c.phase == Phase::closing ? 1 : 0);
  }
}

TEST(CloseProtocol, AnAcknowledgementAfterTheTimerFiredChangesNothing) {
  Harness h;
  h.close.on_close_request();
  h.timers[0]();
  // Closing is final. The timer has already called exit, so a late acknowledgement must not bring
  // the phase back to acknowledged.
  h.close.acknowledge();
  EXPECT_EQ(h.close.phase(), Phase::closing);
  EXPECT_EQ(h.exits, std::vector<int>{0});
}

TEST(CloseProtocol, TheWayOutWaitsForTheExitStepsUpToTheirLimit) {
  Harness h;
  std::mutex mutex;
  std::vector<std::function<void()>> dones;
  // Stores the done callback instead of calling it, so the test decides when each step ends.
  auto step = [&](std::function<void()> done) {
    std::lock_guard lock(mutex);
    dones.push_back(std::move(done));
  };
  // With a limit of an hour, only the done calls can end the wait within this test.
  h.close.add_exit_step(step, std::chrono::hours(1));
  EXPECT_TRUE(dones.empty());  // nothing runs before closing begins
  h.close.begin_closing();
  ASSERT_EQ(dones.size(), 1u);
  h.close.add_exit_step(step, std::chrono::hours(1));  // late: it starts at once
  ASSERT_EQ(dones.size(), 2u);

  // finish_exit_steps blocks until the steps are done, so it needs a thread of its own while this
  // one calls done.
  auto finished = std::async(std::launch::async, [&] { h.close.finish_exit_steps(); });
  dones[0]();
  dones[0]();  // a second done of one step counts once
  // Two steps are open and the first was reported twice. Were both reports counted, the wait would
  // already be over here.
  EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // A step may report from another thread than the one that started it.
  std::thread([done = dones[1]] { done(); }).join();
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // A step that never ends holds the way out only up to its limit; without a close, the way
  // out starts the steps itself.
  Harness stuck;
  int started = 0;
  // This step drops its done callback, so only the limit of 10 ms can release finish_exit_steps.
  stuck.close.add_exit_step([&](std::function<void()>) { ++started; },
                            std::chrono::milliseconds(10));
  stuck.close.finish_exit_steps();
  EXPECT_EQ(started, 1);
  // Running the exit steps without a close does not start the watchdog.
  EXPECT_EQ(stuck.watchdogs, 0);
}

}  // namespace
}  // namespace qor::shell
