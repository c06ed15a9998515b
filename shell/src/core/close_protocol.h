#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::shell {

// The window's close handshake. A native close request only tells the page
// (window:close-requested); the page acknowledges (window_close_ack), saves, asks about unsaved
// files and then closes the window itself (window_force_close). Without an acknowledgement within
// 4 seconds, or on a second request while one is unanswered, the window is closed without the
// page. Every way out ends the process with exit code 0; the exit watchdog makes sure of that
// 2.5 seconds after closing begins, even when the event loop hangs.
//
// Before the process ends, the exit steps run: work such as asking the agents to shut down,
// which registers itself here and gets up to its own limit. The process waits for them, the exit
// watchdog included, so a step can stretch the way out to its limit but never hang it.
//
// All methods are safe to call from any thread and never wait, except finish_exit_steps.
class CloseProtocol {
 public:
  enum class Phase { open, asked, acknowledged, closing };

  static constexpr std::chrono::milliseconds kAnswerTimeout{4000};
  static constexpr std::chrono::milliseconds kExitWatchdog{2500};

  // Seams to the world; the defaults emit the real event, use the shared runtime's timer, start
  // the real exit watchdog thread and do nothing on `exit` (the window layer sets that one).
  struct Hooks {
    std::function<void()> emit_close_requested;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> schedule;
    std::function<void()> spawn_exit_watchdog;
    std::function<void(int code)> exit;
  };

  CloseProtocol();

  // on_window_event: counts the request, then either forces the close (an earlier request is
  // unanswered) or tells the page and starts this request's 4-second timer.
  void on_close_request();
  // window_close_ack: answers every request counted so far.
  void acknowledge();
  // force_close_window: logs "closing without the window: " + reason (app, warn), starts the
  // exit watchdog and asks the shell to exit with code 0.
  void force_close(std::string_view reason);
  // window_force_close's first step: closing has begun; starts the exit steps and the exit
  // watchdog.
  void begin_closing();

  // A step that must run before the process ends: it is started when closing begins (at once,
  // when that has already happened) and calls `done` once finished, from any thread. The process
  // waits for it at most `limit` from its start.
  using ExitStep = std::function<void(std::function<void()> done)>;
  void add_exit_step(ExitStep step, std::chrono::milliseconds limit);
  // Starts the exit steps if closing has not (the event loop ended some other way), then waits
  // until every step has called done or its limit has passed. Called on the way out only.
  void finish_exit_steps();

  Phase phase() const;
  std::uint64_t requests() const { return requests_.load(); }

  Hooks hooks;

 private:
  void timer_fired(std::uint64_t request);
  void start_exit_steps();
  void start_exit_step(const ExitStep& step, std::chrono::milliseconds limit);

  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> acknowledged_{0};
  std::atomic<bool> closing_{false};

  struct ExitSteps {
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::pair<ExitStep, std::chrono::milliseconds>> steps;
    bool started = false;
    std::size_t running = 0;
    std::chrono::steady_clock::time_point deadline;
  };
  // Shared with the steps' done callbacks, which may come after the protocol is gone.
  std::shared_ptr<ExitSteps> exit_ = std::make_shared<ExitSteps>();
};

// The real exit watchdog: an unnamed thread that ends the process with exit code 0 after
// CloseProtocol::kExitWatchdog, once `close`'s exit steps have finished or run out of time,
// without further clean-up.
void spawn_exit_watchdog(CloseProtocol& close);

}  // namespace qor::shell
