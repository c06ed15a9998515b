#include "word_characters.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

namespace qor::search {
namespace {

std::string code_point_member(UChar32 c) {
  char text[16];
  std::snprintf(text, sizeof text, "\\x{%X}", static_cast<unsigned>(c));
  return text;
}

// The code points of the set `pattern` (in ICU's set syntax) as class members, surrogates left
// out since no UTF-8 text holds them.
std::string set_members(std::u16string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  USet* set = uset_openPattern(pattern.data(), static_cast<int32_t>(pattern.size()), &status);
  std::string members;
  if (U_FAILURE(status)) return members;
  uset_removeRange(set, 0xD800, 0xDFFF);
  for (int32_t i = 0; i < uset_getItemCount(set); ++i) {
    UChar32 first = 0;
    UChar32 last = 0;
    if (uset_getItem(set, i, &first, &last, nullptr, 0, &status) != 0) continue;  // a string
    members += code_point_member(first);
    if (last != first) members += "-" + code_point_member(last);
  }
  uset_close(set);
  return members;
}

// The alphabetic characters outside the letters, marks and letter numbers (circled letters and
// the like), as class members: what "\p{Alphabetic}" adds, which the engine cannot name.
std::string other_alphabetic_members() {
  return set_members(u"[[:Alphabetic:]-[:L:]-[:M:]-[:Nl:]]");
}

// "\W", "\D" and "\S" inside a bracket expression, which can hold neither a negated class nor a
// property's complement of a union: every code point outside the class, range by range.
const std::string& complement_members(char escaped) {
  static const std::string word =
      set_members(u"[^[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]");
  static const std::string digit = set_members(u"[^[:Nd:]]");
  static const std::string space = set_members(u"[^[:White_Space:]]");
  return escaped == 'W' ? word : escaped == 'D' ? digit : space;
}

// The members of each class in the engine's class syntax.
const std::string& word_members() {
  static const std::string members =
      "\\p{L}\\p{M}\\p{Nl}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}" + other_alphabetic_members();
  return members;
}
constexpr std::string_view kDigitMembers = "\\p{Nd}";
// Unicode's White_Space property.
constexpr std::string_view kSpaceMembers =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}";

std::string_view members_of(char escaped) {
  switch (escaped) {
    case 'w':
    case 'W':
      return word_members();
    case 'd':
    case 'D':
      return kDigitMembers;
    case 's':
    case 'S':
      return kSpaceMembers;
    default:
      return {};
  }
}

}  // namespace

bool is_word_character(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  constexpr uint32_t kWordCategories = U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK;
  return (U_GET_GC_MASK(code) & kWordCategories) != 0 ||
         u_hasBinaryProperty(code, UCHAR_ALPHABETIC) ||
         u_hasBinaryProperty(code, UCHAR_JOIN_CONTROL);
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

std::string with_unicode_classes(std::string_view regex, Boundaries boundaries) {
  std::string out;
  out.reserve(regex.size());
  bool in_class = false;
  std::size_t class_members = 0;  // where the members of the open bracket expression begin
  int marks = 0;
  for (std::size_t i = 0; i < regex.size(); ++i) {
    const char c = regex[i];
    if (c == '\\' && i + 1 < regex.size()) {
      const char escaped = regex[i + 1];
      std::string_view members = members_of(escaped);
      const bool negated = escaped == 'W' || escaped == 'D' || escaped == 'S';
      if (escaped == 'Q' && !in_class) {
        // Literal text up to "\E" or the end of the pattern.
        std::size_t stop = regex.find("\\E", i + 2);
        std::size_t after = stop == std::string_view::npos ? regex.size() : stop + 2;
        out.append(regex.substr(i, after - i));
        i = after - 1;
        continue;
      }
      if (!members.empty() && negated && in_class) {
        out += complement_members(escaped);
      } else if (!members.empty()) {
        if (!in_class) out += negated ? "[^" : "[";
        out += members;
        if (!in_class) out += ']';
      } else if ((escaped == 'b' || escaped == 'B') && !in_class &&
                 boundaries == Boundaries::marks) {
        out += "(?P<";
        out += escaped == 'b' ? kBoundaryMarkPrefix : kNotBoundaryMarkPrefix;
        out += std::to_string(marks++);
        out += ">)";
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
