/*
 * Converts between bytes and padded base64 text, in both directions. Each conversion works out the
 * exact output size first, then runs the widest block kernel the processor has, the narrower one
 * on what remains, and a plain loop after that. The kernels report how much input they consumed,
 * and the input and output positions move on from that count. The last group is handled apart,
 * since only it may carry padding.
 */
#include "qor/base/base64.h"

#include <array>
#include <cstdint>

#include "base64_avx2.h"
#include "base64_avx512.h"

namespace qor::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet, "=" included, map to -1, so a sign test finds them.
constexpr std::array<int8_t, 256> make_values() {
  std::array<int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}

constexpr std::array<int8_t, 256> kValues = make_values();

// Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
std::size_t encoded_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes the base64 of `size` bytes at `in` to `out`, which has room for encoded_size(size).
void encode(const unsigned char* in, std::size_t size, char* o) {
  std::size_t i = 0;
  // The wider blocks first; the narrower ones take what is left of a group before the plain code.
  if (detail::base64_avx512_available()) {
    i = detail::base64_encode_avx512(in, size, o);
    o += i / 3 * 4;
  }
  if (detail::base64_avx2_available()) {
    const std::size_t done = detail::base64_encode_avx2(in + i, size - i, o);
    i += done;
    o += done / 3 * 4;
  }
  for (; i + 3 <= size; i += 3) {
    uint32_t n = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = kAlphabet[(n >> 6) & 63];
    *o++ = kAlphabet[n & 63];
  }
  std::size_t rest = size - i;
  if (rest > 0) {
    // One left-over byte 0x4D gives n = 0x4D0000, whose top two 6-bit values are 19 and 16, hence
    // "TQ==".
    uint32_t n = uint32_t{in[i]} << 16;
    if (rest == 2) n |= uint32_t{in[i + 1]} << 8;
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    *o++ = '=';
  }
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

void base64_append(std::string& out, std::string_view bytes) {
  // Written by index into a string sized once: sealed frames carry hundreds of KiB.
  std::size_t start = out.size();
  // Resizing may move the buffer, so the write pointer is taken afterwards, and `bytes` must not
  // view into `out`.
  out.resize(start + encoded_size(bytes.size()));
  encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data() + start);
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  if (!base64_decode_into(text, out)) return std::nullopt;
  return out;
}

bool base64_decode_into(std::string_view text, std::string& out) {
  auto size = base64_decoded_size(text);
  if (!size) return false;
  out.resize(*size);
  // On a bad character this gives false with `out` already resized and perhaps partly written.
  return base64_decode_to(text, out.data());
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // A non-empty text has at least 4 characters here, so looking at the last two is in bounds.
  // "TQ==" has padding 2 and size 3 - 2 = 1.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  return text.size() / 4 * 3 - padding;
}

bool base64_decode_to(std::string_view text, char* out) {
  auto decoded = base64_decoded_size(text);
  if (!decoded) return false;
  const std::size_t size = *decoded;
  const std::size_t padding = text.size() / 4 * 3 - size;
  auto* o = reinterpret_cast<unsigned char*>(out);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  // Every quantum but the last has no padding; the blocks stop before any "=" in any case.
  const std::size_t whole = text.empty() ? 0 : text.size() - 4;
  std::size_t i = 0;
  if (detail::base64_avx512_available()) {
    i = detail::base64_decode_avx512(text.data(), whole, o, size);
    o += i / 4 * 3;
  }
  if (detail::base64_avx2_available()) {
    // The room left shrinks by what the wider kernel wrote, because this one stores 32 bytes for
    // every 24 it decodes. It stops before a bad character, which the plain loop then meets and
    // rejects.
    const std::size_t done =
        detail::base64_decode_avx2(text.data() + i, whole - i, o, size - i / 4 * 3);
    i += done;
    o += done / 4 * 3;
  }
  for (; i < whole; i += 4) {
    int8_t a = kValues[in[i]], b = kValues[in[i + 1]], c = kValues[in[i + 2]],
           d = kValues[in[i + 3]];
    // The OR is negative as soon as one of the four values is -1.
    if ((a | b | c | d) < 0) return false;
    uint32_t n = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    *o++ = static_cast<unsigned char>(n >> 16);
    *o++ = static_cast<unsigned char>(n >> 8);
    *o++ = static_cast<unsigned char>(n);
  }
  if (text.empty()) return true;
  uint32_t n = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    // Only the counted padding reads as zero; an "=" anywhere else is -1 and fails. "TQ==" gives n
    // = 0x4D0000 and passes, while "TR==" gives 0x4D1000 and is refused for its leftover bits.
    int8_t v = j >= 4 - padding ? 0 : kValues[in[i + j]];
    if (v < 0) return false;
    n = (n << 6) | static_cast<uint32_t>(v);
  }
  // Canonical form only: the bits under the padding must be zero.
  if ((padding == 1 && (n & 0xff) != 0) || (padding == 2 && (n & 0xffff) != 0)) return false;
  *o++ = static_cast<unsigned char>(n >> 16);
  if (padding < 2) *o++ = static_cast<unsigned char>(n >> 8);
  if (padding < 1) *o++ = static_cast<unsigned char>(n);
  return true;
}

}  // namespace qor::base
