/*
 * Tracks the close handshake with two counters: requests seen and the highest request answered. A
 * request either starts a timer or, when an earlier one is unanswered, forces the close. Both ways
 * of closing meet in begin_closing, which starts the exit steps and the watchdog; the steps'
 * shared record then tells finish_exit_steps how long to wait.
 */
#include "core/close_protocol.h"

#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/app_log.h"
#include "core/events.h"
#include "core/runtime.h"

namespace qor::shell {

void spawn_exit_watchdog(CloseProtocol& close) {
  try {
    // The detached thread keeps a reference, so `close` must stay alive until the process ends.
    std::thread([&close] {
      std::this_thread::sleep_for(CloseProtocol::kExitWatchdog);
      close.finish_exit_steps();  // bounded by the steps' own limits
      _exit(0);
    }).detach();
  } catch (const std::system_error&) {
    // The process is ending anyway; without the watchdog it relies on the event loop.
  }
}

CloseProtocol::CloseProtocol() {
  hooks.emit_close_requested = [] { (void)emit_event("window:close-requested", nullptr); };
  hooks.schedule = [](std::chrono::milliseconds delay, std::function<void()> task) {
    run_after(delay, std::move(task));
  };
  hooks.spawn_exit_watchdog = [this] { spawn_exit_watchdog(*this); };
  hooks.exit = [](int) {};
}

void CloseProtocol::on_close_request() {
  std::uint64_t previous = requests_.fetch_add(1);
  // The first request sees previous 0 and becomes number 1. A second sees previous 1: with
  // acknowledged_ still 0 it forces the close, with 1 it becomes number 2 and gets its own timer.
  if (previous >= 1 && acknowledged_.load() < previous) {
    force_close("closed twice with no answer from the window");
    return;
  }
  std::uint64_t number = previous + 1;
  if (hooks.emit_close_requested) hooks.emit_close_requested();
  if (hooks.schedule) hooks.schedule(kAnswerTimeout, [this, number] { timer_fired(number); });
}

void CloseProtocol::timer_fired(std::uint64_t request) {
  // A late timer for an answered request does nothing: request 1 is settled once acknowledged_ is
  // 1 or more.
  if (acknowledged_.load() < request) force_close("the window did not answer a close request");
}

void CloseProtocol::acknowledge() { acknowledged_.exchange(requests_.load()); }

void CloseProtocol::force_close(std::string_view reason) {
  app_log("app", LogLevel::warn, "closing without the window: " + std::string(reason));
  begin_closing();
  if (hooks.exit) hooks.exit(0);
}

void CloseProtocol::begin_closing() {
  closing_.store(true);
  start_exit_steps();
  if (hooks.spawn_exit_watchdog) hooks.spawn_exit_watchdog();
}

void CloseProtocol::add_exit_step(ExitStep step, std::chrono::milliseconds limit) {
  bool start_now = false;
  {
    std::lock_guard lock(exit_->mutex);
    exit_->steps.emplace_back(step, limit);
    // Read under the same lock that start_exit_steps takes, so a step is started either from its
    // copied list or here, never by both.
    start_now = exit_->started;
  }
  if (start_now) start_exit_step(step, limit);
}

void CloseProtocol::start_exit_steps() {
  std::vector<std::pair<ExitStep, std::chrono::milliseconds>> steps;
  {
    std::lock_guard lock(exit_->mutex);
    if (exit_->started) return;
    exit_->started = true;
    // Copied so the steps run unlocked; one that calls done at once would otherwise deadlock on
    // this mutex.
    steps = exit_->steps;
  }
  for (const auto& [step, limit] : steps) start_exit_step(step, limit);
}

void CloseProtocol::start_exit_step(const ExitStep& step, std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(exit_->mutex);
    ++exit_->running;
    // The steps share the latest deadline: limits of 2 and 5 seconds started together allow 5 in
    // all.
    exit_->deadline = std::max(exit_->deadline, std::chrono::steady_clock::now() + limit);
  }
  // Repeated calls to done count once; otherwise the unsigned `running` could wrap below zero.
  auto once = std::make_shared<std::once_flag>();
  step([exit = exit_, once] {
    std::call_once(*once, [&] {
      std::lock_guard lock(exit->mutex);
      --exit->running;
    });
    exit->finished.notify_all();
  });
}

void CloseProtocol::finish_exit_steps() {
  start_exit_steps();
  std::unique_lock lock(exit_->mutex);
  exit_->finished.wait_until(lock, exit_->deadline, [&] { return exit_->running == 0; });
}

CloseProtocol::Phase CloseProtocol::phase() const {
  if (closing_.load()) return Phase::closing;
  std::uint64_t asked = requests_.load();
  std::uint64_t answered = acknowledged_.load();
  if (answered < asked) return Phase::asked;
  return asked == 0 ? Phase::open : Phase::acknowledged;
}

}  // namespace qor::shell
