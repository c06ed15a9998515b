#include "qor/base/utf8.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qor/base/utf8_stream.h"

namespace qor::base {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// What a lead byte announces: how many continuation bytes follow it, and the range the first of
// them must fall in. `need` is 0 for a byte that cannot start a multi-byte character.
struct Lead {
  std::size_t need = 0;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
};

Lead lead_of(unsigned lead) {
  Lead l;
  if (lead >= 0xC2 && lead <= 0xDF) {
    l.need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    l.need = 2;
    if (lead == 0xE0) l.lo = 0xA0;  // no overlong three-byte forms
    if (lead == 0xED) l.hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    l.need = 3;
    if (lead == 0xF0) l.lo = 0x90;  // no overlong four-byte forms
    if (lead == 0xF4) l.hi = 0x8F;  // nothing above U+10FFFF
  }
  return l;
}

// Length of the well-formed sequence starting at `i`, or 0 when the bytes there begin an
// ill-formed one; then `*bad` gets the length of the maximal ill-formed subsequence (at least 1).
std::size_t sequence_at(std::string_view text, std::size_t i, std::size_t* bad) {
  auto byte = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(text[k]); };
  unsigned first = byte(i);
  if (first < 0x80) return 1;
  const Lead lead = lead_of(first);
  if (lead.need == 0) {
    *bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= lead.need; ++k) {
    if (i + k >= text.size()) break;
    unsigned b = byte(i + k);
    unsigned low = k == 1 ? lead.lo : 0x80, high = k == 1 ? lead.hi : 0xBF;
    if (b < low || b > high) break;
  }
  if (k > lead.need) return lead.need + 1;
  *bad = k;  // the lead and the continuation bytes that were still possible
  return 0;
}

char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
  auto b = [&](std::size_t k) -> char32_t { return static_cast<unsigned char>(text[i + k]); };
  switch (length) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::size_t incomplete_utf8_tail(std::string_view bytes) {
  const std::size_t size = bytes.size();
  // A character is at most four bytes, so an unfinished one starts in the last three.
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto lead = static_cast<unsigned char>(bytes[size - back]);
    if (is_continuation(lead)) continue;
    // Unfinished: a multi-byte lead whose bytes so far all fit, cut off by the end.
    std::size_t bad = 0;
    const bool cut = lead_of(lead).need > 0 && sequence_at(bytes, size - back, &bad) == 0;
    return cut && bad == back ? back : 0;
  }
  return 0;
}

std::size_t utf8_valid_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain ASCII is the common case; step over it sixteen, then eight bytes at a time.
#if defined(__SSE2__)
    while (i + 16 <= text.size() && _mm_movemask_epi8(_mm_loadu_si128(
                                        reinterpret_cast<const __m128i*>(text.data() + i))) == 0) {
      i += 16;
    }
#endif
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      __builtin_memcpy(&word, text.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= text.size()) break;
    std::size_t bad = 0;
    std::size_t length = sequence_at(text, i, &bad);
    if (length == 0) return i;
    i += length;
  }
  return text.size();
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool utf8_valid(std::string_view text) { return utf8_valid_prefix(text) == text.size(); }

std::string utf8_decode_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    std::size_t length = sequence_at(text, i, &bad);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::size_t utf8_scalar_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    std::size_t length = sequence_at(text, i, &bad);
    i += length == 0 ? bad : length;
    ++count;
  }
  return count;
}

char32_t next_scalar(std::string_view text, std::size_t* i) {
  std::size_t bad = 0;
  std::size_t length = sequence_at(text, *i, &bad);
  if (length == 0) {
    *i += bad;
    return U'\uFFFD';
  }
  char32_t c = decode_at(text, *i, length);
  *i += length;
  return c;
}

void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view utf8_trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    std::size_t length = sequence_at(text, i, &bad);
    if (length == 0 || !is_unicode_white_space(decode_at(text, i, length))) break;
    i += length;
  }
  return text.substr(i);
}

std::string_view utf8_trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last sequence (at most three continuation bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           is_continuation(static_cast<unsigned char>(text[start]))) {
      --start;
    }
    std::size_t bad = 0;
    std::size_t length = sequence_at(text, start, &bad);
    if (length != end - start || !is_unicode_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view utf8_trim(std::string_view text) { return utf8_trim_end(utf8_trim_start(text)); }

}  // namespace qor::base
