#include "command_output.h"

#include <algorithm>

#include "qor/base/utf8.h"

namespace qor::agent {
namespace {

// The longest start of a UTF-8 character that may still be completed by the next read.
constexpr std::size_t kLongestCharacterStart = 3;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

void CommandOutputRelay::feed(std::string_view bytes, Clock::time_point now) {
  if (!relaying_ || bytes.empty()) return;
  if (!waiting_since_) waiting_since_ = now;
  line_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end; (end = line_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(line_.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!base::utf8_valid(line)) return stop();
    take(line);
    take("\n");
    line_begun_ = false;
  }
  line_.erase(0, start);
  // A line that does not end is never held whole: it goes out in pieces as it grows.
  if (line_.size() >= kMaxEventBytes && !take_unfinished_line()) return stop();
  send_taken(now, false);
}

std::optional<CommandOutputRelay::Clock::time_point> CommandOutputRelay::due() const {
  if (!waiting_since_) return std::nullopt;
  return *waiting_since_ + kMaxDelay;
}

void CommandOutputRelay::tick(Clock::time_point now) {
  if (!waiting_since_ || now < *waiting_since_ + kMaxDelay) return;
  // A prompt or a progress line without its end is shown too, not only whole lines.
  if (!take_unfinished_line()) return stop();
  send_taken(now, true);
}

void CommandOutputRelay::finish() {
  if (!relaying_) return;
  if (!line_.empty() || line_begun_) {
    std::string_view rest(line_);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    if (!base::utf8_valid(rest)) return stop();
    take(rest);
    take("\n");
    line_.clear();
  }
  send_taken(Clock::now(), true);
}

void CommandOutputRelay::take(std::string_view text) { taken_.append(text); }

bool CommandOutputRelay::take_unfinished_line() {
  std::size_t cut = base::utf8_valid_prefix(line_);
  if (line_.size() - cut > kLongestCharacterStart) return false;
  // It may be the first half of a "\r\n".
  if (cut > 0 && line_[cut - 1] == '\r') --cut;
  if (cut == 0) return true;
  take(std::string_view(line_).substr(0, cut));
  line_.erase(0, cut);
  line_begun_ = true;
  return true;
}

void CommandOutputRelay::send_taken(Clock::time_point now, bool all) {
  // Full events only, unless everything must go: the rest waits to fill the next one.
  const std::size_t least = all ? 1 : kMaxEventBytes;
  std::size_t sent = 0;
  while (taken_.size() - sent >= least) {
    std::size_t size = std::min(taken_.size() - sent, kMaxEventBytes);
    if (sent + size < taken_.size()) {
      // Between two characters: the taken text is UTF-8 throughout.
      std::size_t whole = size;
      while (whole > 0 && is_continuation(taken_[sent + whole])) --whole;
      if (whole > 0) size = whole;
    }
    std::string_view event = std::string_view(taken_).substr(sent, size);
    send_(event);
    // Kept an event at a time: the capture trims its front, which per line would cost a copy of
    // the whole kept tail for every line.
    capture_.append(event);
    sent += size;
  }
  taken_.erase(0, sent);
  // What is left of the unfinished line waits afresh.
  if (taken_.empty()) {
    waiting_since_ = line_.empty() ? std::nullopt : std::optional<Clock::time_point>(now);
  }
}

void CommandOutputRelay::stop() {
  // The lines before the one that is not UTF-8 still go out; the rest is drained unread.
  line_.clear();
  send_taken(Clock::now(), true);
  relaying_ = false;
}

}  // namespace qor::agent
