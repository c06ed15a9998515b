#include "qor/diag/watchdog.h"

#include <utility>

namespace qor::diag {

std::string stall_reason(std::uint64_t seconds) {
  return "the window stopped answering (" + std::to_string(seconds) + " s without a reply)";
}

Watchdog::Watchdog(WatchdogCounters& counters, WatchdogClock& clock, WatchdogActions actions)
    : counters_(counters), clock_(clock), actions_(std::move(actions)), tick_start_(clock.now()) {}

void Watchdog::step() {
  clock_.sleep(kPingInterval);
  auto now = clock_.now();
  if (now - tick_start_ > kPausedTick) record_answer(counters_, clock_.clock_ms());
  tick_start_ = now;
  if (actions_.ping) actions_.ping();

  std::uint64_t now_ms = clock_.clock_ms();
  std::uint64_t last = counters_.last_pong_ms.load();
  std::uint64_t seconds = 0;
  if (last != 0) {
    std::uint64_t gap = now_ms > last ? now_ms - last : 0;
    raise_max_gap(counters_, gap);
    if (gap < kStallAfterMs) {
      // The swap, not a load and a store: exactly one tick reports the recovery.
      if (counters_.stall_since_ms.exchange(0) != 0) {
        asked_ = false;
        if (actions_.log_info) actions_.log_info(kAnsweringAgain);
        captured_ = false;
      }
      return;
    }
    seconds = gap / 1000;
  } else {
    // No answer yet: the page may still be loading, so no stall during the first minute.
    if (now_ms < kFirstAnswerGraceMs) return;
    raise_max_gap(counters_, kStallAfterMs);
    seconds = kStallAfterMs / 1000;
  }

  if (counters_.stall_since_ms.load() == 0) {
    counters_.stall_since_ms.store(now_ms);
    counters_.stall_count.fetch_add(1);
  }
  if (!captured_) {
    // Set even when the thread could not start: it is not tried again within this stall.
    captured_ = true;
    if (actions_.start_capture) actions_.start_capture(stall_reason(seconds));
  }
  if (asked_) return;
  std::uint64_t since = counters_.stall_since_ms.load();
  std::uint64_t age = now_ms > since ? now_ms - since : 0;
  if (age >= kAskAfterMs) {
    asked_ = true;
    if (actions_.start_question) actions_.start_question();
  }
}

void Watchdog::run() {
  for (;;) step();
}

}  // namespace qor::diag
