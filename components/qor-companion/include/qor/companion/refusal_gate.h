#pragma once

// How many refused frames are reported (a log line and an event each): a relay or a phone that
// floods bad frames must not flood the log and the page with them. What is held back is counted
// and named with the next refusal let through. Safe for concurrent use.

#include <cstdint>
#include <limits>
#include <mutex>

namespace qor::companion {

class RefusalGate {
 public:
  static constexpr std::uint64_t kPerWindow = 20;
  static constexpr std::int64_t kWindowMs = 10000;

  // Whether a refusal at `now_ms` is reported; when it is, `held` is set to the number held back
  // since the last one reported.
  bool admit(std::int64_t now_ms, std::uint64_t* held);

 private:
  std::mutex mutex_;
  std::int64_t window_start_ = std::numeric_limits<std::int64_t>::min();
  std::uint64_t in_window_ = 0;
  std::uint64_t held_ = 0;
};

}  // namespace qor::companion
