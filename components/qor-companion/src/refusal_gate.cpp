/*
 * Rations calls per time window and counts the refused ones until an admitted call collects the
 * number.
 */
#include "qor/companion/refusal_gate.h"

namespace qor::companion {

bool RefusalGate::admit(std::int64_t now_ms, std::uint64_t* held) {
  std::lock_guard lock(mutex_);
  // A clock that steps back also opens a fresh window.
  if (window_start_ == std::numeric_limits<std::int64_t>::min() || now_ms < window_start_ ||
      now_ms - window_start_ >= kWindowMs) {
    window_start_ = now_ms;
    in_window_ = 0;
  }
  if (in_window_ >= kPerWindow) {
    ++held_;
    return false;
  }
  ++in_window_;
  *held = held_;
  held_ = 0;
  return true;
}

}  // namespace qor::companion
