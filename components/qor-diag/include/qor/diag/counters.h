#pragma once

// The process-wide values the watchdog moves and the report and diag_state read: four atomic
// counters on the diagnostics clock (whole milliseconds since the process started), and the one
// consistent reading of them with the marks.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qor::diag {

struct WatchdogCounters {
  // Clock time of the latest answer; 0 until one came (an answer at time 0 stores 1).
  std::atomic<std::uint64_t> last_pong_ms{0};
  // The longest silence measured so far; it only grows.
  std::atomic<std::uint64_t> max_gap_ms{0};
  // Clock time at which the current stall was detected; 0 while the window answers.
  std::atomic<std::uint64_t> stall_since_ms{0};
  std::atomic<std::uint64_t> stall_count{0};
};

// An answer from the page at clock time `now_ms`.
void record_answer(WatchdogCounters& counters, std::uint64_t now_ms);
// Raises max_gap_ms to `gap_ms` unless it is already larger (a compare-and-swap loop, so a
// larger value written meanwhile is never lost).
void raise_max_gap(WatchdogCounters& counters, std::uint64_t gap_ms);

struct DiagMark {
  std::string name;
  std::uint64_t ms = 0;
};

struct DiagSnapshot {
  bool has_answer = false;
  std::uint64_t last_pong_age_ms = 0;  // meaningful only with has_answer
  std::vector<DiagMark> marks;
  std::string mode;
  std::uint64_t uptime_ms = 0;
  std::uint64_t max_gap_ms = 0;
  std::uint64_t stall_count = 0;
};

// The counters read atomically at clock time `now_ms`; the caller adds the marks and the mode.
DiagSnapshot read_counters(const WatchdogCounters& counters, std::uint64_t now_ms);

// The diag_state answer: {mode, uptimeMs, lastPongAgeMs (null without an answer), maxGapMs,
// stalls, marks: [{name, ms}]}, compact, in that order.
std::string diag_state_json(const DiagSnapshot& snapshot);

}  // namespace qor::diag
