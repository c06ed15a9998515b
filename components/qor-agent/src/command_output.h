#pragma once
// How the output of an agent's running command reaches the page and the reply: read in chunks,
// gathered into events of bounded size, each sent once it is full or has waited long enough, in
// the order the command printed it. One event per line cost the page more than the command
// itself (100,000 lines took half a minute), and a line that never ended was held whole.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qor/agent/command_process.h"

namespace qor::agent {

// The relay of one output stream. Not thread-safe: one reader owns it.
//
// What is sent and what is kept are the same text: the stream's lines, each ending in "\n" (a
// "\r" before a line end is dropped, and a last line without its end gets one). An event holds at
// most kMaxEventBytes and may end anywhere between two characters, inside a line too: the page
// joins the events as they come. A line that is not UTF-8 ends the relay; nothing from it on is
// sent or kept.
class CommandOutputRelay {
 public:
  using Clock = std::chrono::steady_clock;
  using Send = std::function<void(std::string_view text)>;

  static constexpr std::size_t kMaxEventBytes = 65536;
  // How long output waits for more before it goes out: the page sees a quiet command's output
  // this soon, and a busy one's in a few events a second.
  static constexpr std::chrono::milliseconds kMaxDelay{50};

  explicit CommandOutputRelay(Send send) : send_(std::move(send)) {}

  // The bytes one read gave, at `now`.
  void feed(std::string_view bytes, Clock::time_point now);
  // When what waits must go out; nothing when nothing waits.
  std::optional<Clock::time_point> due() const;
  // Sends what waits, once it is due.
  void tick(Clock::time_point now);
  // The end of the stream: everything goes out.
  void finish();

  // Whether the output is still relayed (false after a line that is not UTF-8).
  bool relaying() const { return relaying_; }
  // What has been sent: after finish(), everything relayed.
  const CapturedStream& capture() const { return capture_; }

 private:
  void take(std::string_view text);
  // Moves the unfinished line into the text to send, but for a "\r" or a character whose bytes
  // have not all arrived; false when the line is not UTF-8.
  bool take_unfinished_line();
  void send_taken(Clock::time_point now, bool all);
  void stop();

  Send send_;
  std::string line_;   // the unfinished line, not yet taken
  std::string taken_;  // taken and not yet sent
  std::optional<Clock::time_point> waiting_since_;
  bool line_begun_ = false;  // part of the unfinished line has been taken
  bool relaying_ = true;
  CapturedStream capture_;
};

}  // namespace qor::agent
