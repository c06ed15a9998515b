/*
 * Holds the arithmetic on the shared watchdog counters: answers and gaps are stored atomically,
 * and read_counters copies them into a plain snapshot that diag_state_json writes out. The
 * counters are loaded one by one, so a snapshot taken during an update can mix older and newer
 * values.
 */
#include "qor/diag/counters.h"

#include "qor/base/json_writer.h"

namespace qor::diag {

// Zero in last_pong_ms means that no answer has come yet, so an answer at millisecond 0 is stored
// as 1.
void record_answer(WatchdogCounters& counters, std::uint64_t now_ms) {
  counters.last_pong_ms.store(now_ms == 0 ? 1 : now_ms);
}

void raise_max_gap(WatchdogCounters& counters, std::uint64_t gap_ms) {
  std::uint64_t seen = counters.max_gap_ms.load();
  // A failed exchange reloads seen, so the loop ends once a larger gap is stored. With seen 3000
  // and a gap of 5000, another thread storing 7000 makes the exchange fail, seen becomes 7000 and
  // that value stays.
  while (seen < gap_ms && !counters.max_gap_ms.compare_exchange_weak(seen, gap_ms)) {
  }
}

DiagSnapshot read_counters(const WatchdogCounters& counters, std::uint64_t now_ms) {
  DiagSnapshot snapshot;
  std::uint64_t last = counters.last_pong_ms.load();
  snapshot.has_answer = last != 0;
  // An answer recorded after now_ms was taken can be later than it; the age is then 0 instead of a
  // wrapped unsigned number. Without an answer the age equals the uptime, and has_answer makes the
  // JSON show null instead.
  snapshot.last_pong_age_ms = now_ms > last ? now_ms - last : 0;
  snapshot.uptime_ms = now_ms;
  snapshot.max_gap_ms = counters.max_gap_ms.load();
  snapshot.stall_count = counters.stall_count.load();
  return snapshot;
}

std::string diag_state_json(const DiagSnapshot& snapshot) {
  base::JsonWriter w;
  w.begin_object().key("mode").string(snapshot.mode);
  w.key("uptimeMs").number(snapshot.uptime_ms);
  w.key("lastPongAgeMs");
  if (snapshot.has_answer) {
    w.number(snapshot.last_pong_age_ms);
  } else {
    w.null();
  }
  w.key("maxGapMs").number(snapshot.max_gap_ms);
  w.key("stalls").number(snapshot.stall_count);
  w.key("marks").begin_array();
  for (const DiagMark& mark : snapshot.marks) {
    w.begin_object().key("name").string(mark.name).key("ms").number(mark.ms).end_object();
  }
  w.end_array().end_object();
  return std::move(w).take();
}

}  // namespace qor::diag
