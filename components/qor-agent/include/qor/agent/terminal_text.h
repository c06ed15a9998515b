#pragma once
// Text helpers for what terminals print: control sequences removed, long output cut to its tail,
// and the tab title made from a command.
#include <cstddef>
#include <string>
#include <string_view>

namespace qor::agent {

// The text with terminal control sequences removed: CSI, OSC (ended by BEL or ESC "\"),
// charset selections and other escapes, and every control character except tab and line feed.
// A carriage return before a line feed is dropped; any other carriage return becomes a line
// feed, so a progress line that redraws itself turns into several lines.
std::string clean_terminal_text(std::string_view text);

// The text unchanged when it holds at most `max_bytes` bytes; else "…" followed by its last
// `max_bytes` bytes, started at the next character boundary (so never half a character).
std::string tail_text(std::string_view text, std::size_t max_bytes);

// "Agent: " and the command's first 40 characters with white space runs made single spaces,
// and "…" when more followed.
std::string terminal_title(std::string_view command);

}  // namespace qor::agent
