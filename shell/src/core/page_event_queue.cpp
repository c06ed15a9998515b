/*
 * Gathers events as JavaScript calls in one string and hands that string out whole. The caller has
 * to run each script it gets from push or delivered, and report its end through delivered.
 */
#include "core/page_event_queue.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace qor::shell {

PageEventQueue::PageEventQueue(std::string deliver) : deliver_(std::move(deliver)) {}

std::optional<std::string> PageEventQueue::push(std::string_view name,
                                                std::string_view payload_json,
                                                Clock::time_point now) {
  waiting_ += "d(";
  waiting_ += nlohmann::json(name).dump();
  waiting_ += ',';
  // The payload is pasted in unescaped, so it must already be valid JSON.
  waiting_ += payload_json;
  waiting_ += ");";
  // After a hand-over at 0 ms, a push at 400 ms waits, while one at 1000 ms gives a script.
  if (running_ && now - started_ < kHandOverLimit) return std::nullopt;
  return take(now);
}

std::optional<std::string> PageEventQueue::delivered(Clock::time_point now) {
  running_ = false;
  if (waiting_.empty()) return std::nullopt;
  return take(now);
}

std::optional<std::string> PageEventQueue::take(Clock::time_point now) {
  // A page still loading has no deliver function yet; its events are dropped, as before it starts.
  std::string script = "(d=>{if(d){" + std::move(waiting_) + "}})(window." + deliver_ + ");";
  waiting_.clear();
  running_ = true;
  started_ = now;
  return script;
}

}  // namespace qor::shell
