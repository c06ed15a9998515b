#pragma once

// The events on their way into the page, handed over one script at a time. While the page runs one
// hand-over, the events that arrive wait and go together in the next, in the order they came: an
// agent streaming thousands of updates a second then costs the page one script, and one draw, per
// turn of its event loop instead of one per update, and an idle page gets each event at once.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qor::shell {

class PageEventQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // `deliver`: the page's function that takes (name, payload).
  explicit PageEventQueue(std::string deliver);

  // Queues an event (its payload as JSON text). Gives the script to run now, or nothing while a
  // hand-over is still running in the page.
  std::optional<std::string> push(std::string_view name, std::string_view payload_json,
                                  Clock::time_point now = Clock::now());

  // The running hand-over has ended; gives the script of the events that waited, if any.
  std::optional<std::string> delivered(Clock::time_point now = Clock::now());

  // A hand-over whose end is not reported for this long no longer holds the events back.
  static constexpr std::chrono::milliseconds kHandOverLimit{1000};

 private:
  std::optional<std::string> take(Clock::time_point now);

  std::string deliver_;
  std::string waiting_;
  bool running_ = false;
  Clock::time_point started_{};
};

}  // namespace qor::shell
