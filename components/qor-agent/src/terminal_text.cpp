/*
 * Turns raw terminal output into plain text and shortens output and commands for display. The work
 * is done on bytes, using the form of UTF-8 lead and continuation bytes to avoid cutting
 * characters. No state is kept between calls, so an escape sequence is recognised only when it
 * lies whole within one text.
 */
#include "qor/agent/terminal_text.h"

#include <algorithm>
#include <cctype>

#include "scalar_text.h"

namespace qor::agent {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The C1 controls U+0080 to U+009F arrive as the two bytes C2 80 .. C2 9F.
bool is_c1_at(std::string_view text, std::size_t i) {
  // Both bytes are tested because C2 also leads printable characters: C2 A9 is kept, C2 85 is
  // dropped.
  return i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xC2 &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

// Index just past the escape sequence that starts at `i` (text[i] is ESC).
std::size_t skip_escape(std::string_view text, std::size_t i) {
  std::size_t n = text.size();
  if (i + 1 >= n) return n;
  char kind = text[i + 1];
  switch (kind) {
    case '#':
    case '%':
    case '(':
    case ')':
      // Three bytes: ESC, the kind and one designator; the bound covers a text that ends early.
      return std::min(n, i + 3);
    case '[': {
      std::size_t j = i + 2;
      while (j < n && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
      // In "ESC[31m" the loop passes the digits and stops at "m", so the result is one past it.
      // Without a final byte the rest of the text is skipped.
      return std::min(n, j + 1);
    }
    case ']': {
      std::size_t j = i + 2;
      while (j < n) {
        // Either BEL or ESC with a backslash ends this string; with neither, everything to the end
        // is dropped.
        if (text[j] == '\x07') return j + 1;
        if (text[j] == '\x1B' && j + 1 < n && text[j + 1] == '\\') return j + 2;
        ++j;
      }
      return n;
    }
    default: {
      // The escape and the whole character after it.
      std::size_t j = i + 2;
      while (j < n && is_continuation(static_cast<unsigned char>(text[j]))) ++j;
      return j;
    }
  }
}

}  // namespace

std::string clean_terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\t' || byte == '\n') {
      out.push_back(static_cast<char>(byte));
      ++i;
    } else if (byte == '\r') {
      // CR LF yields one line end, written when the LF is reached; a lone CR becomes a line end
      // itself, so "\r\r\n" gives two.
      if (i + 1 >= text.size() || text[i + 1] != '\n') out.push_back('\n');
      ++i;
    } else if (byte == 0x1B) {
      i = skip_escape(text, i);
    } else if (byte < 0x20 || byte == 0x7F) {
      ++i;
    } else if (is_c1_at(text, i)) {
      i += 2;
    } else {
      out.push_back(static_cast<char>(byte));
      ++i;
    }
  }
  return out;
}

std::string tail_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // The cut only moves forward, so the kept tail never exceeds max_bytes; the ellipsis adds three
  // bytes on top. A limit of 0 leaves just the ellipsis for any non-empty text.
  std::size_t start = text.size() - max_bytes;
  while (start < text.size() && is_continuation(static_cast<unsigned char>(text[start]))) ++start;
  std::string out(kEllipsis);
  out.append(text.substr(start));
  return out;
}

std::string terminal_title(std::string_view command) {
  std::string joined;
  std::size_t i = 0;
  while (i < command.size()) {
    std::size_t start = i;
    while (i < command.size() && !std::isspace(static_cast<unsigned char>(command[i]))) ++i;
    if (i > start) {
      // The space goes in only before a later word, so "  ls \n -la " becomes "ls -la" with no
      // space at either end.
      if (!joined.empty()) joined.push_back(' ');
      joined.append(command.substr(start, i - start));
    }
    while (i < command.size() && std::isspace(static_cast<unsigned char>(command[i]))) ++i;
  }
  // The first 40 characters, counted as Unicode scalars (a command arrives as valid UTF-8, and
  // cutting at ASCII white space keeps it so).
  std::size_t end = scalar_prefix_bytes(joined, 40);
  std::string title = "Agent: " + joined.substr(0, end);
  // Exactly 40 characters get no ellipsis; neither it nor the "Agent: " prefix counts towards the
  // 40.
  if (end < joined.size()) title.append(kEllipsis);
  return title;
}

}  // namespace qor::agent
