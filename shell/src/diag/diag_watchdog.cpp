// The watchdog thread and the two threads a stall may start: the capture and the question.

#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/app_log.h"
#include "core/diag_marks.h"
#include "core/events.h"
#include "core/window_host.h"
#include "diag/diag.h"
#include "qor/diag/watchdog.h"

namespace qor::shell {
namespace {

// The wall-clock moment the current stall was detected, taken before its capture starts, so the
// capture's own record is never older than the stall it describes.
std::atomic<std::uint64_t> stall_detected_wall_ms{0};

class SystemClock : public diag::WatchdogClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::uint64_t clock_ms() override { return boot_instant(); }
  void sleep(std::chrono::milliseconds length) override { std::this_thread::sleep_for(length); }
};

// A detached thread with a name; a thread that cannot start is ignored.
void start_named(const char* name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      body();
    }).detach();
  } catch (const std::system_error&) {
  }
}

void diag_on_stall(App& app, const std::string& why) {
  auto record = diag_capture_stall(app, why);
  if (!record) {
    app_log("diag", LogLevel::error, "could not write the stall report: " + record.error());
  }
}

}  // namespace

void diag_stall_dialog(App& app, std::uint64_t detected_wall_ms) {
  if (app.window == nullptr) return;
  bool repeat =
      diag::stall_is_repeat(diag::load_last_stall(diag_dir()), detected_wall_ms, unix_time_ms());
  auto answered = std::make_shared<std::promise<bool>>();
  std::future<bool> choice = answered->get_future();
  app.window->ask("Scrivlet", std::string(diag::stall_question_text(repeat)),
                  std::string(diag::kRestartButton), std::string(diag::kKeepWaitingButton),
                  [answered](bool restart) { answered->set_value(restart); });
  // Only this thread waits; the dialog itself runs on the event loop.
  bool restart = choice.get();
  if (restart && diag_counters().stall_since_ms.load() != 0) {
    (void)diag_restart_window(app, repeat ? "safe" : "normal", true);
  }
}

void diag_start_watchdog(App& app) {
  start_named("diag-watchdog", [&app] {
    SystemClock clock;
    diag::WatchdogActions actions;
    // The emitter only posts the event to the event loop, so a stuck loop cannot stop the ticks.
    actions.ping = [] { (void)emit_event("diag:ping", nullptr); };
    actions.start_capture = [&app](std::string why) {
      stall_detected_wall_ms.store(unix_time_ms());
      start_named("diag-capture", [&app, why = std::move(why)] { diag_on_stall(app, why); });
    };
    actions.start_question = [&app] {
      start_named("diag-ask", [&app] { diag_stall_dialog(app, stall_detected_wall_ms.load()); });
    };
    actions.log_info = [](std::string_view line) { app_log("diag", LogLevel::info, line); };
    diag::Watchdog watchdog(diag_counters(), clock, std::move(actions));
    watchdog.run();
  });
}

}  // namespace qor::shell
