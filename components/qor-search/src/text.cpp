/*
 * Turns UTF-8 text into UTF-32 so that callers can step by code point. Both functions handle ASCII
 * byte by byte; other text is decoded with ICU, after base::to_lower when lower case is wanted.
 */
#include "text.h"

#include <unicode/utf8.h>

#include "qor/base/text_case.h"
#include "qor/base/utf8.h"

namespace qor::search {

using base::is_ascii;

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    for (char c : text) out.push_back(static_cast<char32_t>(c));
    return out;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // The macro moves i past the sequence it read, ill-formed or not, so the loop always advances.
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::u32string lower_code_points(std::string_view text) {
  if (!is_ascii(text)) return code_points(base::to_lower(text));
  std::u32string out;
  out.reserve(text.size());
  for (char c : text) {
    char32_t ch = static_cast<unsigned char>(c);
    if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
    out.push_back(ch);
  }
  return out;
}

}  // namespace qor::search
