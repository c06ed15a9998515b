/*
 * Translates patterns and lines into a form where every character sits between two marker bytes,
 * and maps match positions back. The pattern side walks the regex token by token: whatever
 * consumes a character is wrapped with markers, while operators, group heads and assertions are
 * copied as they are. The line side stores the marked text together with each character's original
 * offset, which is enough to compute positions in both texts. A line must be assigned before its
 * offsets are asked for, because the character count is one less than the number of stored
 * offsets.
 */
#include "word_shadow.h"

#include <re2/re2.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "word_characters.h"

namespace qor::search {
namespace {

constexpr char kWordMarker = '_';
constexpr char kOtherMarker = '.';
constexpr std::string_view kMarker = "[_.]";

// The bytes of the character that begins at `at`.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(length, text.size() - at);
}

// The group makes a following quantifier repeat the character together with its markers: "a+"
// becomes "(?:[_.]a[_.])+". It captures nothing, so the pattern's own groups keep their order.
void append_atom(std::string& out, std::string_view atom) {
  out += "(?:";
  out += kMarker;
  out += atom;
  out += kMarker;
  out += ')';
}

// One past the "]" that closes the bracket expression opening at `at`; npos when none does.
std::size_t class_end(std::string_view regex, std::size_t at) {
  std::size_t i = at + 1;
  if (i < regex.size() && regex[i] == '^') ++i;
  if (i < regex.size() && regex[i] == ']') ++i;  // a "]" first is a member
  while (i < regex.size()) {
    if (regex[i] == '\\') {
      i += 2;
    } else if (regex.substr(i, 2) == "[:") {
      // Skipping the whole named class keeps its "]" from closing the expression: in "[[:alpha:]]"
      // the scan jumps from 1 to 10 and the result is 11.
      std::size_t stop = regex.find(":]", i + 2);
      i = stop == std::string_view::npos ? i + 1 : stop + 2;
    } else if (regex[i] == ']') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// One past a counted repetition ("{2}", "{2,}", "{2,5}") opening at `at`; npos when the "{" is
// a literal.
std::size_t repetition_end(std::string_view regex, std::size_t at) {
  std::size_t i = at + 1;
  auto digits = [&] {
    std::size_t from = i;
    while (i < regex.size() && regex[i] >= '0' && regex[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return std::string_view::npos;
  if (i < regex.size() && regex[i] == ',') {
    ++i;
    // The upper bound is optional, so the result is ignored; "{,5}" has already failed for want of
    // a lower one.
    digits();
  }
  return i < regex.size() && regex[i] == '}' ? i + 1 : std::string_view::npos;
}

// One past the escape sequence at `at` (a backslash) that stands for one character or class.
std::size_t escape_end(std::string_view regex, std::size_t at) {
  const char escaped = regex[at + 1];
  if (escaped == 'p' || escaped == 'P' || escaped == 'x') {
    if (at + 2 < regex.size() && regex[at + 2] == '{') {
      std::size_t stop = regex.find('}', at + 3);
      return stop == std::string_view::npos ? regex.size() : stop + 1;
    }
    return std::min(regex.size(), at + (escaped == 'x' ? 4 : 3));
  }
  if (escaped >= '0' && escaped <= '7') {
    // One digit is already known, so at most two more are taken, three in all.
    std::size_t i = at + 2;
    while (i < regex.size() && i < at + 4 && regex[i] >= '0' && regex[i] <= '7') ++i;
    return i;
  }
  // The length is that of the whole UTF-8 character after the backslash, so a multi-byte one is
  // not split.
  return at + 1 + character_length(regex, at + 1);
}

// One past the head of the group opening at `at` ("(", "(?:", "(?i:", "(?P<name>"), or past a
// flag group "(?i)"; npos for a form the rewrite does not know.
std::size_t group_head_end(std::string_view regex, std::size_t at) {
  if (regex.substr(at, 2) != "(?") return at + 1;
  if (regex.substr(at, 4) == "(?P<" || regex.substr(at, 3) == "(?<") {
    std::size_t stop = regex.find('>', at);
    return stop == std::string_view::npos ? stop : stop + 1;
  }
  std::size_t i = at + 2;
  while (i < regex.size() && std::string_view("imsU-").find(regex[i]) != std::string_view::npos) {
    ++i;
  }
  // A flag group such as "(?i)" ends here too and is copied whole; "(?=" stops at the "=" and is
  // refused.
  if (i < regex.size() && (regex[i] == ')' || regex[i] == ':')) return i + 1;
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> shadow_pattern(std::string_view regex) {
  std::string out;
  out.reserve(regex.size() * 4);
  for (std::size_t i = 0; i < regex.size();) {
    const char c = regex[i];
    if (c == '\\') {
      // Besides refusing a lone trailing backslash, this guarantees the character after it that
      // the code below and escape_end read.
      if (i + 1 >= regex.size()) return std::nullopt;
      const char escaped = regex[i + 1];
      if (escaped == 'C') return std::nullopt;
      if (escaped == 'Q') {
        std::size_t stop = regex.find("\\E", i + 2);
        std::size_t text_end = stop == std::string_view::npos ? regex.size() : stop;
        // Each quoted character needs its own pair of markers, so a quantifier after "\E" applies
        // to the last one alone.
        for (std::size_t at = i + 2; at < text_end;) {
          std::size_t length = character_length(regex, at);
          append_atom(out, RE2::QuoteMeta(regex.substr(at, length)));
          at += length;
        }
        i = stop == std::string_view::npos ? regex.size() : stop + 2;
      } else if (escaped == 'b' || escaped == 'B' || escaped == 'A' || escaped == 'z') {
        out.append(regex.substr(i, 2));  // assertions take no character
        i += 2;
      } else {
        std::size_t end = escape_end(regex, i);
        append_atom(out, regex.substr(i, end - i));
        i = end;
      }
    } else if (c == '[') {
      std::size_t end = class_end(regex, i);
      if (end == std::string_view::npos) return std::nullopt;
      append_atom(out, regex.substr(i, end - i));
      i = end;
    } else if (c == '(') {
      std::size_t end = group_head_end(regex, i);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(regex.substr(i, end - i));
      i = end;
    } else if (c == '{' && repetition_end(regex, i) != std::string_view::npos) {
      std::size_t end = repetition_end(regex, i);
      out.append(regex.substr(i, end - i));
      i = end;
    } else if (std::string_view(")|^$*+?").find(c) != std::string_view::npos) {
      out += c;
      ++i;
    } else {
      std::size_t length = character_length(regex, i);
      // A literal "{" is escaped so that it cannot be read as a repetition of the marker before
      // it.
      append_atom(out, c == '{' ? std::string_view("\\{") : regex.substr(i, length));
      i += length;
    }
  }
  return out;
}

// The lazy prefix skips whole characters, three pieces at a time, which keeps the match aligned.
// In "_a____", the shadow of "a_", a free search for "_" could match at offset 2, across two
// characters, instead of at 3. The flags sit inside group 1 so that they do not affect the prefix,
// and the pattern's own groups move up by one.
std::string shadow_search(std::string_view flags, std::string_view shadowed) {
  std::string out = "(?:";
  out += kMarker;
  out += "(?s:.)";
  out += kMarker;
  out += ")*?(";
  out += flags;
  out += shadowed;
  out += ')';
  return out;
}

void ShadowLine::assign(std::string_view line) {
  text_.clear();
  starts_.clear();
  text_.reserve(line.size() * 3);
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  const auto length = static_cast<int32_t>(line.size());
  for (int32_t at = 0; at < length;) {
    int32_t next = at;
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, next, length, c);
    const char marker = is_word_character(static_cast<char32_t>(c)) ? kWordMarker : kOtherMarker;
    starts_.push_back(static_cast<std::size_t>(at));
    text_ += marker;
    text_.append(line.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(next - at)));
    text_ += marker;
    at = next;
  }
  // The closing entry gives the line's end an offset like any character's; an empty line holds
  // only this 0 and has no characters.
  starts_.push_back(line.size());
}

// Binary search works because shadow offsets strictly increase. For "a-é" the starts are 0, 1, 2,
// 4 and the shadow offsets 0, 3, 6, 10, so 6 gives index 2 and 10 gives 3, the line's end.
std::size_t ShadowLine::index_at(std::size_t shadow) const {
  std::size_t low = 0;
  std::size_t high = characters();
  while (low < high) {
    std::size_t middle = low + (high - low) / 2;
    if (shadow_offset(middle) < shadow) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace qor::search
