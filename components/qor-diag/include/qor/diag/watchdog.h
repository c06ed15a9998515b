#pragma once

// The responsiveness watchdog of one window process: every two seconds it pings the page, and a
// page silent for 8 seconds counts as stalled. Each stall starts its report once and, when 30
// seconds old, the restart question once; the first answer ends it. The loop is written against
// a clock and a set of actions, so tests drive it with a fake clock and no window.
//
// A tick does no file or network work: the actions only post the ping and start threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "qor/diag/counters.h"

namespace qor::diag {

inline constexpr std::chrono::milliseconds kPingInterval{2000};
// A tick that took longer than this (the machine slept, the thread was held up) counts as an
// answer: the watchdog's own pause is never taken for the page's silence.
inline constexpr std::chrono::milliseconds kPausedTick{6000};
inline constexpr std::uint64_t kStallAfterMs = 8000;
inline constexpr std::uint64_t kFirstAnswerGraceMs = 60000;
inline constexpr std::uint64_t kAskAfterMs = 30000;

inline constexpr std::string_view kAnsweringAgain = "the window is answering again";

// "the window stopped answering (" + seconds + " s without a reply)"
std::string stall_reason(std::uint64_t seconds);

class WatchdogClock {
 public:
  virtual ~WatchdogClock() = default;
  // A monotonic instant, for the length of a tick.
  virtual std::chrono::steady_clock::time_point now() = 0;
  // The diagnostics clock (ms since the process started), which the counters hold.
  virtual std::uint64_t clock_ms() = 0;
  virtual void sleep(std::chrono::milliseconds length) = 0;
};

struct WatchdogActions {
  // Sends diag:ping to the page; must not wait for the page (a stuck page must not stop the
  // watchdog). A failed send is ignored.
  std::function<void()> ping;
  // Starts the stall report on a thread of its own with the reason.
  std::function<void(std::string why)> start_capture;
  // Starts the restart question on a thread of its own.
  std::function<void()> start_question;
  // Logs an info line under "diag".
  std::function<void(std::string_view message)> log_info;
};

class Watchdog {
 public:
  // Takes the start instant T from `clock`.
  Watchdog(WatchdogCounters& counters, WatchdogClock& clock, WatchdogActions actions);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // One turn of the loop: sleep, the paused-tick answer, the ping, then the stall decisions.
  void step();
  // step() forever; the thread ends only with the process.
  [[noreturn]] void run();

  // The episode flags, for tests: the current stall's report and question have been started.
  bool captured() const { return captured_; }
  bool asked() const { return asked_; }

 private:
  WatchdogCounters& counters_;
  WatchdogClock& clock_;
  WatchdogActions actions_;
  std::chrono::steady_clock::time_point tick_start_;
  bool captured_ = false;
  bool asked_ = false;
};

}  // namespace qor::diag
