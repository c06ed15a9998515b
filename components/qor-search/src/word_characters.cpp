#include "word_characters.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace qor::search {
namespace {

// The members of is_word_character in the engine's class syntax.
constexpr std::string_view kWordMembers = "\\p{L}\\p{M}\\p{N}\\p{Pc}";

}  // namespace

bool is_word_character(char32_t c) {
  constexpr uint32_t kWordCategories = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_PC_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kWordCategories) != 0;
}

bool is_word_boundary(std::string_view line, std::size_t at) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  const auto length = static_cast<int32_t>(line.size());
  auto offset = static_cast<int32_t>(at);
  bool word_before = false;
  bool word_after = false;
  if (offset > 0) {
    int32_t i = offset;
    UChar32 c;
    U8_PREV_OR_FFFD(bytes, 0, i, c);
    word_before = is_word_character(static_cast<char32_t>(c));
  }
  if (offset < length) {
    int32_t i = offset;
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    word_after = is_word_character(static_cast<char32_t>(c));
  }
  return word_before != word_after;
}

std::string with_unicode_word_classes(std::string_view regex) {
  std::string out;
  out.reserve(regex.size());
  bool in_class = false;
  std::size_t class_members = 0;  // where the members of the open bracket expression begin
  for (std::size_t i = 0; i < regex.size(); ++i) {
    const char c = regex[i];
    if (c == '\\' && i + 1 < regex.size()) {
      const char escaped = regex[i + 1];
      if (escaped == 'Q' && !in_class) {
        // Literal text up to "\E" or the end of the pattern.
        std::size_t stop = regex.find("\\E", i + 2);
        std::size_t after = stop == std::string_view::npos ? regex.size() : stop + 2;
        out.append(regex.substr(i, after - i));
        i = after - 1;
        continue;
      }
      if (escaped == 'w') {
        if (!in_class) out += '[';
        out += kWordMembers;
        if (!in_class) out += ']';
      } else if (escaped == 'W' && !in_class) {
        out += "[^";
        out += kWordMembers;
        out += ']';
      } else {
        out += c;
        out += escaped;
      }
      ++i;
      continue;
    }
    out += c;
    if (!in_class) {
      if (c == '[') {
        in_class = true;
        class_members = i + 1;
        if (class_members < regex.size() && regex[class_members] == '^') ++class_members;
      }
    } else if (c == '[' && i + 1 < regex.size() && regex[i + 1] == ':') {
      // A named class such as [:alpha:] holds no "]" that closes the expression.
      std::size_t stop = regex.find(":]", i + 2);
      if (stop != std::string_view::npos) {
        out.append(regex.substr(i + 1, stop + 2 - (i + 1)));
        i = stop + 1;
      }
    } else if (c == ']' && i > class_members) {
      in_class = false;  // a "]" right after "[" or "[^" is a member
    }
  }
  return out;
}

}  // namespace qor::search
