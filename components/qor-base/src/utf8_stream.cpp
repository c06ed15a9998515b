#include "qor/base/utf8_stream.h"

namespace qor::base {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the character a lead byte starts, with the range its second byte must fall in;
// 0 for a byte that cannot start a multi-byte character.
std::size_t sequence_length(unsigned char lead, unsigned char* lo, unsigned char* hi) {
  *lo = 0x80;
  *hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) *lo = 0xA0;  // overlong forms
    if (lead == 0xED) *hi = 0x9F;  // surrogates
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) *lo = 0x90;  // overlong forms
    if (lead == 0xF4) *hi = 0x8F;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::size_t incomplete_utf8_tail(std::string_view bytes) {
  const std::size_t size = bytes.size();
  // A character is at most four bytes, so an unfinished one starts in the last three.
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto lead = static_cast<unsigned char>(bytes[size - back]);
    if (is_continuation(lead)) continue;
    unsigned char lo = 0, hi = 0;
    const std::size_t length = sequence_length(lead, &lo, &hi);
    if (length <= back) return 0;  // ASCII, an invalid lead, or a character already complete
    for (std::size_t k = 1; k < back; ++k) {
      const auto byte = static_cast<unsigned char>(bytes[size - back + k]);
      const unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
      if (byte < low || byte > high) return 0;
    }
    return back;
  }
  return 0;
}

std::string Utf8BlockDecoder::take(std::string_view block) {
  std::string bytes = std::move(pending_);
  pending_.clear();
  bytes.append(block);
  const std::size_t tail = incomplete_utf8_tail(bytes);
  pending_.assign(bytes, bytes.size() - tail, tail);
  bytes.resize(bytes.size() - tail);
  return bytes;
}

std::string Utf8BlockDecoder::flush() {
  std::string bytes = std::move(pending_);
  pending_.clear();
  return bytes;
}

}  // namespace qor::base
